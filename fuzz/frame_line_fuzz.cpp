// One line of host output through every frame decoder: as it comes (where
// almost nothing passes the stamp gate), and re-stamped under a fixed key so
// that the decoders behind the gate see the same bytes.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../tests/stamp_util.hpp"
#include "frame/grammar.hpp"
#include "frame/stamp.hpp"
#include "frame/verbs.hpp"
#include "text.hpp"

namespace {

constexpr std::string_view FUZZ_TOKEN = "0123456789abcdef0123456789abcdef";

kelto::StampGate& fuzz_gate() {
  static kelto::StampGate gate(FUZZ_TOKEN);
  return gate;
}

void check(bool fact) {
  if (!fact) std::abort();
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Attribute lookup written the plain way: the first ` name="` in the head,
// its value up to the next double quote. The decoders find all their
// attributes in one pass and must agree with this on every head.
std::optional<std::string> reference_attr(std::string_view head, std::string_view name) {
  const std::string needle = fmt::format(" {}=\"", name);
  const std::size_t at = head.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + needle.size();
  const std::size_t quote = head.find('"', from);
  if (quote == std::string_view::npos) return std::nullopt;
  return kelto::unescape_attr(head.substr(from, quote - from));
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// An unsigned decimal with at most one leading `+`, or none.
std::optional<std::uint64_t> reference_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// What decode_io must give for a frame text that passed the gate.
std::optional<kelto::IoFrame> reference_io(std::string_view frame_text) {
  const auto parts = kelto::split_frame(frame_text);
  if (!parts || reference_attr(parts->head, "type") != "io") return std::nullopt;
  auto kind = reference_attr(parts->head, "kind");
  if (!kind) return std::nullopt;
  kelto::IoFrame io;
  io.kind = std::move(*kind);
  if (const auto seq = reference_attr(parts->head, "seq")) io.seq = reference_u64(trimmed(*seq));
  io.truncated = reference_attr(parts->head, "truncated") == "1";
  io.body = kelto::unescape_body(parts->body);
  return io;
}

void decode_relayed(std::string_view line) {
  auto& gate = fuzz_gate();
  const kelto::RelayedLine opened = kelto::open_relayed(line, gate);
  const auto io = kelto::decode_io(opened);
  const auto boundary = kelto::decode_boundary(opened);
  const auto command = kelto::decode_command(opened);
  // Each decoder claims only its own type.
  check(int(io.has_value()) + int(boundary.has_value()) + int(command.has_value()) <= 1);
  if (command) {
    if (const auto* reject = std::get_if<kelto::Reject>(&*command)) {
      (void)kelto::refusal_text(reject->op, reject->reason);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  (void)kelto::parse_activity(line);
  decode_relayed(line);

  if (const auto parts = kelto::split_frame(line)) {
    for (const char* name : {"type", "kind", "seq", "since", "state", "op", "truncated"}) {
      const auto value = kelto::frame_attr(parts->head, name);
      check(value == reference_attr(parts->head, name));
      if (value) check(value->size() <= parts->head.size());
    }
    check(kelto::unescape_body(parts->body).size() <= parts->body.size());
  }
  check(kelto::unescape_attr(line).size() <= line.size());
  std::vector<unsigned char> decoded(line.size() / 2);
  if (kelto::decode_hex_into(line, decoded)) check(line.size() % 2 == 0);

  // Re-stamped, the frame text must open unchanged; with one digit of the
  // stamp altered it must not open at all.
  std::string_view frame = line;
  while (!frame.empty() && is_space(frame.back())) frame.remove_suffix(1);
  if (frame.empty()) return 0;
  std::string stamped = kelto::testing_util::stamped(frame, FUZZ_TOKEN);
  check(fuzz_gate().open_stamped(stamped) == std::optional<std::string_view>(frame));
  decode_relayed(stamped);
  check(kelto::decode_io(kelto::open_relayed(stamped, fuzz_gate())) == reference_io(frame));
  stamped[0] = stamped[0] == '0' ? '1' : '0';
  check(!fuzz_gate().open_stamped(stamped));
  return 0;
}

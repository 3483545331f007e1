#include "platform/host_run.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "text.hpp"

namespace kelto {

namespace {

// A stream that grows past this is read into room for the whole cap.
constexpr std::size_t FLOOD_BYTES = std::size_t{1} << 20;

// Makes bytes valid UTF-8; valid text, the usual case, is neither copied
// nor changed.
void make_utf8(std::string& bytes) {
  if (utf8_valid_prefix(bytes) != bytes.size()) bytes = decode_utf8_lossy(bytes);
}

}  // namespace

HostCli::HostCli(std::string bin, std::chrono::milliseconds timeout, const StopGate* stop,
                 std::size_t output_cap)
    : bin_(std::move(bin)),
      program_(choose_program(bin_)),
      timeout_(timeout),
      stop_(stop),
      output_cap_(output_cap) {}

std::string HostCli::default_bin() {
  const auto env = environment_variable("HOX_BIN");
  if (env && !env->empty()) return *env;
  return "hox";
}

std::string_view HostRun::err_head() const {
  std::string_view head = err;
  head = head.substr(0, head.find('\n'));
  if (!head.empty() && head.back() == '\r') head.remove_suffix(1);
  return head;
}

HostRun not_started(std::string_view program, std::string_view reason) {
  HostRun run;
  run.not_started = true;
  run.err = fmt::format("could not start the host program {} ({})\n", program, reason);
  return run;
}

std::string_view handed_out(const HostRun& run) {
  return run.ok || run.killed() ? std::string_view(run.out) : "";
}

namespace host_run_detail {

bool keep_within(std::string& into, std::string_view got, std::size_t cap) {
  const std::size_t room = cap - std::min(cap, into.size());
  const std::size_t take = std::min(got.size(), room);
  // Past the first mebibyte a flood is likely: room for the whole cap at
  // once, so the text is not copied again and again as it doubles.
  if (into.size() + take > std::max(into.capacity(), FLOOD_BYTES)) into.reserve(cap);
  into.append(got.substr(0, take));
  return got.size() <= room;
}

void finish_texts(HostRun& run, std::string out_bytes, std::string err_bytes) {
  // A line cut short by the kill is no whole frame; the lines before it are.
  if (run.killed()) out_bytes.resize(out_bytes.rfind('\n') + 1);  // npos + 1 == 0
  make_utf8(out_bytes);
  make_utf8(err_bytes);
  run.out = std::move(out_bytes);
  run.err = std::move(err_bytes);
}

}  // namespace host_run_detail

}  // namespace kelto

#include "frame/grammar.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "text.hpp"
#include "word_scan.hpp"

namespace kelto {
namespace {

constexpr std::string_view OPEN = "<EVENT";
constexpr std::string_view CLOSE = "</EVENT>";

// The raw (still escaped) values of attributes: for each name, the text after
// the first ` name="` in head up to the next double quote; none when that
// needle is absent or no double quote follows it.
//
// One pass serves every name. Each occurrence of a needle ` name="` is a `="`
// with ` name` right before it, so walking the `="` pairs from the left and
// matching the text before each against the names meets every needle first
// where it first occurs. Quoted values are walked through, not skipped: a
// value holding ` kind="` is an occurrence of that needle too.
template <std::size_t N>
std::array<std::optional<std::string_view>, N> raw_attrs(
    std::string_view head, const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string_view>, N> values{};
  std::array<bool, N> met{};
  std::size_t unmet = N;
  for (std::size_t eq = head.find("=\""); eq != std::string_view::npos && unmet > 0;
       eq = head.find("=\"", eq + 1)) {
    const std::string_view before = head.substr(0, eq);
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view name = names[i];
      if (met[i] || before.size() <= name.size() ||
          before[before.size() - name.size() - 1] != ' ' || !before.ends_with(name)) {
        continue;
      }
      met[i] = true;
      --unmet;
      const std::size_t quote = head.find('"', eq + 2);
      if (quote != std::string_view::npos) values[i] = head.substr(eq + 2, quote - eq - 2);
    }
  }
  return values;
}

std::optional<std::string_view> raw_attr(std::string_view head, std::string_view name) {
  return raw_attrs(head, std::array{name})[0];
}

// Whether the attribute's unescaped value is `want`. For a `want` without
// `&<>"` this holds exactly when the raw value is `want`: every entity
// unescapes to one of those characters.
bool attr_is(std::string_view head, std::string_view name, std::string_view want) {
  const auto raw = raw_attr(head, name);
  return raw && *raw == want;
}

// One left-to-right pass does what the replacements in their order do: no two
// patterns can overlap (`<br>` shares no character with an entity, and each
// entity starts at `&` and holds no other), and the `\n`, `<`, `>` and `"`
// written by one step can never complete a later pattern. Since `&amp;` is the
// last step, the `&` it writes is not read again: `&amp;lt;` stays `&lt;`.

// Whether [at, end) begins with the literal pattern. The fixed length lets the
// compiler compare in a load or two rather than call memcmp.
template <std::size_t N>
bool starts_with_at(const char* at, const char* end, const char (&pattern)[N]) {
  return end - at >= static_cast<std::ptrdiff_t>(N - 1) && std::memcmp(at, pattern, N - 1) == 0;
}

// The character meant by the entity or line break at `at`, and its length;
// length 0 if none begins there. The caller only looks for `<br>` in bodies,
// where it is replaced before the entities: an escaped `&lt;br&gt;` therefore
// comes out as text, not as a break.
struct Entity {
  char meant;
  std::size_t length;
};

Entity entity_at(const char* at, const char* end) {
  if (*at == '<') return starts_with_at(at, end, "<br>") ? Entity{'\n', 4} : Entity{};
  if (end - at < 4) return {};
  switch (at[1]) {
    case 'l':
      return starts_with_at(at, end, "&lt;") ? Entity{'<', 4} : Entity{};
    case 'g':
      return starts_with_at(at, end, "&gt;") ? Entity{'>', 4} : Entity{};
    case 'q':
      return starts_with_at(at, end, "&quot;") ? Entity{'"', 6} : Entity{};
    case 'a':
      return starts_with_at(at, end, "&amp;") ? Entity{'&', 5} : Entity{};
    default:
      return {};
  }
}

// Copies the plain text from read to write up to the first `&` (or, with
// line_breaks, `<`) and returns where that is, or end. Eight bytes at a time:
// each word is stored whole before it is searched, and write then moves on
// only past its plain bytes. That is safe because write never runs ahead of
// read in a buffer as long as the text.
const char* copy_plain(const char* read, const char* end, char*& write, bool line_breaks) {
  const char other_stop = line_breaks ? '<' : '&';
  while (end - read >= 8) {
    const std::uint64_t word = word_scan::load(read);
    std::memcpy(write, &word, sizeof word);
    if (const std::uint64_t stops =
            word_scan::bytes_equal(word, '&') | word_scan::bytes_equal(word, other_stop)) {
      const int plain = word_scan::first_flagged(stops);
      write += plain;
      return read + plain;
    }
    read += sizeof word;
    write += sizeof word;
  }
  for (; read < end; ++read) {
    if (*read == '&' || *read == other_stop) return read;
    *write++ = *read;
  }
  return end;
}

void unescape_into(std::string_view text, bool line_breaks, std::string& out) {
  const char* const end = text.data() + text.size();
  // Unescaping never lengthens the text: write into room for all of it and
  // cut the string to what was written.
  const std::size_t start = out.size();
  out.resize(start + text.size());
  char* write = out.data() + start;
  const char* read = text.data();
  while ((read = copy_plain(read, end, write, line_breaks)) != end) {
    const Entity entity = entity_at(read, end);
    if (entity.length != 0) {
      *write++ = entity.meant;
      read += entity.length;
    } else {
      *write++ = *read++;
    }
  }
  out.resize(static_cast<std::size_t>(write - out.data()));
}

}  // namespace

std::optional<FrameParts> split_frame(std::string_view text) {
  text = trim(text);
  if (!text.starts_with(OPEN)) return std::nullopt;
  text.remove_prefix(OPEN.size());
  // `<EVENT-PART ...>` chunks are no frames.
  if (text.starts_with('-')) return std::nullopt;
  const std::size_t gt = text.find('>');
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view body = text.substr(gt + 1);
  if (!body.ends_with(CLOSE)) return std::nullopt;
  body.remove_suffix(CLOSE.size());
  return FrameParts{text.substr(0, gt), body};
}

std::optional<std::string> frame_attr(std::string_view head, std::string_view name) {
  const auto raw = raw_attr(head, name);
  if (!raw) return std::nullopt;
  return unescape_attr(*raw);
}

std::string unescape_attr(std::string_view text) {
  std::string out;
  unescape_into(text, false, out);
  return out;
}

std::string unescape_body(std::string_view text) {
  std::string out;
  unescape_into(text, true, out);
  return out;
}
std::optional<ActivityEdge> parse_activity(std::string_view line) {
  const auto frame = split_frame(line);
  if (!frame || !attr_is(frame->head, "type", "activity")) return std::nullopt;
  bool idle = false;
  if (attr_is(frame->head, "state", "idle")) {
    idle = true;
  } else if (!attr_is(frame->head, "state", "busy")) {
    return std::nullopt;
  }
  // `since` is taken as written: a padded value is no instant.
  const auto since_text = frame_attr(frame->head, "since");
  const auto since = since_text ? parse_digits(skip_plus(*since_text)) : std::nullopt;
  if (!since) return std::nullopt;
  return ActivityEdge{idle, *since};
}

namespace {

// The type names of relayed frames, as written in `type`. A frame type that
// the drain reads gets a row here and a case there.
constexpr std::pair<std::string_view, RelayedType> RELAYED_TYPES[] = {
    {"boundary", RelayedType::Boundary},
    {"io", RelayedType::Io},
    {"shell_command", RelayedType::ShellCommand},
};

}  // namespace

namespace {

// A line that opened to no typed frame: refused when it claims to be a
// boundary.
RelayedLine unopened(std::string_view line) {
  if (line.find(R"(type="boundary")") == std::string_view::npos || parse_activity(line)) return {};
  return {RelayedType::RefusedBoundary, {}};
}

}  // namespace

RelayedLine open_relayed(std::string_view line, StampGate& gate) {
  const auto text = gate.open_stamped(line);
  if (!text) return unopened(line);
  const auto frame = split_frame(*text);
  if (!frame) return unopened(line);
  // Raw values compare as in attr_is.
  const auto type = raw_attr(frame->head, "type");
  if (!type) return unopened(line);
  for (const auto& [name, relayed] : RELAYED_TYPES) {
    if (*type == name) return {relayed, *frame};
  }
  return {RelayedType::Other, *frame};
}

std::optional<BoundaryFrame> decode_boundary(const RelayedLine& line) {
  if (line.type != RelayedType::Boundary) return std::nullopt;
  auto kind = frame_attr(line.frame.head, "kind");
  if (!kind) return std::nullopt;
  return BoundaryFrame{std::move(*kind)};
}

std::optional<IoFrame> decode_io(const RelayedLine& line) {
  if (line.type != RelayedType::Io) return std::nullopt;
  constexpr std::array<std::string_view, 3> NAMES = {"kind", "seq", "truncated"};
  const auto [kind, seq, truncated] = raw_attrs(line.frame.head, NAMES);
  if (!kind) return std::nullopt;
  IoFrame io;
  unescape_into(*kind, false, io.kind);
  // Unlike `since`, `seq` is read trimmed; a bad one leaves the frame seq-less.
  // The raw value parses as its unescaped one would: entities only ever give
  // `&<>"`, which no number holds and trimming leaves in place, and a raw `&`
  // fails just the same.
  if (seq) io.seq = parse_digits(skip_plus(trim(*seq)));
  io.truncated = truncated == "1";
  unescape_into(line.frame.body, true, io.body);
  return io;
}

}  // namespace kelto

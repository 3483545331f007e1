#include "digest.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "json_read.hpp"
#include "state.hpp"
#include "text.hpp"

namespace kelto {
namespace {

constexpr std::string_view DELIMITER = "!!";
constexpr std::string_view FENCE = "```";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Appends one space for each character of text (a UTF-8 sequence is one
// character), keeping line feeds.
void blank_into(std::string_view text, std::string& out) {
  for (const char c : text) {
    if (c == '\n') {
      out.push_back('\n');
    } else if (!is_continuation(c)) {
      out.push_back(' ');
    }
  }
}

// Masks the inline spans of one line: every backtick flips the span, and the
// backticks go blank along with what they enclose.
void mask_line_into(std::string_view line, std::string& out) {
  bool inside = false;
  while (!line.empty()) {
    const std::size_t tick = line.find('`');
    const std::string_view run = line.substr(0, tick);
    if (inside) {
      blank_into(run, out);
    } else {
      out.append(run);
    }
    if (tick == std::string_view::npos) break;
    out.push_back(' ');
    inside = !inside;
    line.remove_prefix(tick + 1);
  }
}

bool opens_fence(std::string_view line) { return trim(line).starts_with(FENCE); }

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  const auto value = parse_digits(text, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Calls judge with the inner text of each `!!` pair in order. The closing
// `!!` of one pair never opens the next, and an unmatched `!!` ends the scan.
template <typename Judge>
void for_each_inner(std::string_view masked, Judge&& judge) {
  std::size_t at = 0;
  while (true) {
    const std::size_t open = masked.find(DELIMITER, at);
    if (open == std::string_view::npos) return;
    const std::size_t start = open + DELIMITER.size();
    const std::size_t close = masked.find(DELIMITER, start);
    if (close == std::string_view::npos) return;
    judge(masked.substr(start, close - start));
    at = close + DELIMITER.size();
  }
}

std::optional<Steering> steer_code(std::string_view inner) {
  if (inner == "done") return Pause{};
  if (!inner.starts_with("wait=")) return std::nullopt;
  const auto value = parse_u32(skip_plus(inner.substr(5)));
  if (!value) return std::nullopt;
  return Delay{*value};
}

std::optional<Classify> classify_code(std::string_view inner) {
  if (!inner.starts_with("classify=")) return std::nullopt;
  inner.remove_prefix(9);
  const std::size_t colon = inner.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = inner.substr(colon + 1);
  if (!valid_class_name(name)) return std::nullopt;
  auto designator = parse_designator(inner.substr(0, colon));
  if (!designator) return std::nullopt;
  return Classify{std::move(designator->id), designator->sub, std::string(name)};
}

// The codes of one masked text: every classify in order, then the last steer.
std::vector<AgentCode> codes_of(std::string_view masked) {
  std::vector<AgentCode> codes;
  std::optional<Steering> steering;
  for_each_inner(masked, [&](std::string_view inner) {
    if (auto classify = classify_code(inner)) {
      codes.emplace_back(std::move(*classify));
    } else if (auto steer = steer_code(inner)) {
      steering = *steer;
    }
  });
  if (steering) codes.emplace_back(Steer{*steering});
  return codes;
}

}  // namespace

std::string mask_quotations(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_fence = false;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::size_t length = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::string_view line = text.substr(0, length);
    if (opens_fence(line)) {
      in_fence = !in_fence;
      blank_into(line, out);
    } else if (in_fence) {
      blank_into(line, out);
    } else {
      mask_line_into(line, out);
    }
    text.remove_prefix(length);
  }
  return out;
}

std::vector<AgentCode> scan_text(std::string_view text) {
  // Without a backtick there is no quotation, and the mask is the text itself.
  if (text.find('`') == std::string_view::npos) return codes_of(text);
  return codes_of(mask_quotations(text));
}

std::optional<Designator> parse_designator(std::string_view text) {
  const std::size_t hyphen = text.rfind('-');
  if (hyphen == std::string_view::npos || hyphen == 0) return std::nullopt;
  // Digits only: no sign, no spaces.
  const auto sub = parse_u32(text.substr(hyphen + 1));
  if (!sub) return std::nullopt;
  return Designator{std::string(text.substr(0, hyphen)), *sub};
}

// ---- digest document ----

namespace {

using nlohmann::json;

// An agent entry: an object whose only key is `Agent`, holding an object with
// a string `text` and a `seq` that is an unsigned integer, null or missing.
// Anything else is some other entry, which is never read.
std::optional<AgentEntry> agent_entry(json& entry) {
  if (!entry.is_object() || entry.size() != 1) return std::nullopt;
  const auto agent = entry.find("Agent");
  if (agent == entry.end() || !agent->is_object()) return std::nullopt;
  const auto text = agent->find("text");
  if (text == agent->end() || !text->is_string()) return std::nullopt;
  AgentEntry out;
  if (const auto seq = agent->find("seq"); seq != agent->end() && !seq->is_null()) {
    if (!seq->is_number_unsigned()) return std::nullopt;
    out.seq = seq->get<std::uint64_t>();
  }
  out.text = std::move(*text->get_ptr<std::string*>());
  return out;
}

}  // namespace

std::optional<Digest> read_digest(std::string_view text) {
  // A deeply nested note inside an entry is dropped, not fatal to the window.
  json document = parse_json_bounded(text);
  if (!document.is_object()) return std::nullopt;
  Digest digest;
  const auto turns = document.find("turns");
  if (turns == document.end()) return digest;
  if (!turns->is_array()) return std::nullopt;
  digest.turns.reserve(turns->size());
  for (json& turn_value : *turns) {
    if (!turn_value.is_object()) return std::nullopt;
    Turn& turn = digest.turns.emplace_back();
    const auto entries = turn_value.find("entries");
    if (entries == turn_value.end()) continue;
    if (!entries->is_array()) return std::nullopt;
    turn.entries.reserve(entries->size());
    for (json& entry : *entries) turn.entries.push_back(agent_entry(entry));
  }
  return digest;
}

std::optional<std::string> text_at_seq(const Digest& digest, std::uint64_t seq) {
  for (const Turn& turn : digest.turns) {
    for (const auto& entry : turn.entries) {
      if (entry && entry->seq == seq) return entry->text;
    }
  }
  return std::nullopt;
}

std::vector<SeqCode> scan_digest(const Digest& digest) {
  std::vector<SeqCode> codes;
  for (const Turn& turn : digest.turns) {
    for (const auto& entry : turn.entries) {
      if (!entry || !entry->seq) continue;
      for (auto& code : scan_text(entry->text)) codes.emplace_back(*entry->seq, std::move(code));
    }
  }
  return codes;
}

}  // namespace kelto

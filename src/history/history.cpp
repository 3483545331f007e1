/*
 * Converts history events to single JSON lines and back. Writing visits the event and picks the
 * to_json overload for its type, which starts from head and adds its own members. Reading streams
 * the line through MemberReader into a flat Members, then hands that to the reader for its kind,
 * which checks what the kind needs and yields nothing if it falls short. Kind and member names are
 * spelled out separately on the two sides, so a change to one must be made in the other.
 */
#include "history/history.hpp"

#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

namespace kelto {

namespace {

using nlohmann::ordered_json;
using Json = nlohmann::json;

// Both by_text and read_by use these words, so what is written for a filer reads back as the same
// one.
constexpr std::string_view AGENT = "agent";
constexpr std::string_view OWNER = "owner";

std::string_view by_text(FiledBy by) { return by == FiledBy::Owner ? OWNER : AGENT; }

// The members a line may carry; a reader of this version knows no others.
struct Members {
  // Optional, so that a member the line lacks is told apart from one that is zero.
  std::optional<std::uint64_t> v, at, from, to, step, secs, until, minutes, idle_since;
  std::optional<std::string> kind, version, owner, class_name, by;
  std::optional<bool> returned;

  // The slot for a key, or null for a key that is no known number. A new numeric member needs both
  // a field above and a row here, or its value is passed over.
  std::optional<std::uint64_t>* number(std::string_view key) {
    static constexpr std::pair<std::string_view, std::optional<std::uint64_t> Members::*>
        NUMBERS[] = {{"v", &Members::v},
                     {"at", &Members::at},
                     {"from", &Members::from},
                     {"to", &Members::to},
                     {"step", &Members::step},
                     {"secs", &Members::secs},
                     {"until", &Members::until},
                     {"minutes", &Members::minutes},
                     {"idle_since", &Members::idle_since}};
    for (const auto& [name, member] : NUMBERS) {
      if (name == key) return &(this->*member);
    }
    return nullptr;
  }
  std::optional<std::string>* text(std::string_view key) {
    static constexpr std::pair<std::string_view, std::optional<std::string> Members::*> TEXTS[] = {
        {"kind", &Members::kind},
        {"version", &Members::version},
        {"owner", &Members::owner},
        {"class", &Members::class_name},
        {"by", &Members::by}};
    for (const auto& [name, member] : TEXTS) {
      if (name == key) return &(this->*member);
    }
    return nullptr;
  }
};

// Collects the known scalar members of the top-level object, reading a
// long history without building a tree a line. Members nested deeper, or
// unknown, which a later version may add, are passed over; a repeated
// member keeps its last value.
class MemberReader : public nlohmann::json_sax<Json> {
 public:
  // Holds a reference, so the Members must outlive the parse.
  explicit MemberReader(Members& members) : members_(members) {}

  bool null() override { return true; }
  bool boolean(bool value) override {
    if (top() && key_ == "returned") members_.returned = value;
    return true;
  }
  // The parser reports negative integers here. They fill no slot, so an "at" of -5 reads as absent
  // and the kind's reader refuses the line.
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t value) override {
    if (auto* member = top() ? members_.number(key_) : nullptr) *member = value;
    return true;
  }
  // Also receives integers too large for 64 bits, which are thus dropped and not cut short.
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    if (auto* member = top() ? members_.text(key_) : nullptr) *member = std::move(value);
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  // Set at every depth, yet safe to compare at the top, because each top-level value follows its
  // own key. In {"at":{"at":7}} the 7 arrives at depth 2 and sets nothing.
  bool key(string_t& name) override {
    key_ = name;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // A line is one object: an array at the top is no event.
    ++depth_;
    return depth_ > 1;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Returning false makes sax_parse report failure instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool top() const { return depth_ == 1; }

  Members& members_;
  std::string key_;
  int depth_ = 0;
};

// An empty optional equals neither word, so a missing filer and an unknown one both give nothing.
std::optional<FiledBy> read_by(const Members& m) {
  const auto& by = m.by;
  if (by == AGENT) return FiledBy::Agent;
  if (by == OWNER) return FiledBy::Owner;
  return std::nullopt;
}

// Only the time is required; a missing version or owner becomes an empty string.
std::optional<HistoryEvent> read_started(const Members& m) {
  if (!m.at) return std::nullopt;
  return Started{*m.at, m.version.value_or(""), m.owner.value_or("")};
}

std::optional<HistoryEvent> read_stopped(const Members& m) {
  // A stretch cannot have begun after the stop that saw it: such a member
  // is no fact, and the stop is read without it.
  if (!m.at) return std::nullopt;
  // Strictly later only: an idle_since equal to the stop is kept.
  if (m.idle_since && *m.idle_since > *m.at) return Stopped{*m.at, std::nullopt};
  return Stopped{*m.at, m.idle_since};
}

std::optional<HistoryEvent> read_stretch(const Members& m) {
  // A stretch of zero length is accepted; one that ends before it begins is refused, so to minus
  // from cannot wrap.
  if (!m.from || !m.to || !m.returned || *m.to < *m.from) return std::nullopt;
  return StretchEnded{*m.from, *m.to, *m.returned};
}

std::optional<HistoryEvent> read_ping(const Members& m) {
  // 255 is the last step accepted. The check comes before the cast, so a large number is refused
  // and not narrowed into another step.
  if (!m.at || !m.step || *m.step > 255) return std::nullopt;
  return PingSent{*m.at, static_cast<unsigned>(*m.step)};
}

std::optional<HistoryEvent> read_held(const Members& m) {
  if (!m.at || !m.step || *m.step > 255) return std::nullopt;
  return PingHeld{*m.at, static_cast<unsigned>(*m.step)};
}

std::optional<HistoryEvent> read_folded(const Members& m) {
  const auto by = read_by(m);
  // An empty class name is refused like a missing one; secs and until are taken as they stand,
  // with no check against each other.
  if (!m.at || !m.class_name || m.class_name->empty() || !m.secs || !m.until || !by) {
    return std::nullopt;
  }
  return Folded{*m.at, *m.class_name, *m.secs, *m.until, *by};
}

std::optional<HistoryEvent> read_paused(const Members& m) {
  const auto by = read_by(m);
  if (!m.at || !by) return std::nullopt;
  return Paused{*m.at, *by};
}

std::optional<HistoryEvent> read_delayed(const Members& m) {
  const auto by = read_by(m);
  // Without the bound the cast would turn 4294967296 minutes into 0.
  if (!m.at || !m.minutes || *m.minutes > UINT32_MAX || !by) return std::nullopt;
  return Delayed{*m.at, static_cast<std::uint32_t>(*m.minutes), *by};
}

// Begins each line with the version and the kind, in that order, as the ordered object keeps
// insertion order.
ordered_json head(std::string_view kind) {
  ordered_json line = ordered_json::object();
  line["v"] = HISTORY_FORMAT;
  line["kind"] = kind;
  return line;
}

ordered_json to_json(const Started& e) {
  ordered_json line = head("start");
  line["at"] = e.at_ms;
  line["version"] = e.version;
  line["owner"] = e.owner;
  return line;
}

ordered_json to_json(const Stopped& e) {
  ordered_json line = head("stop");
  line["at"] = e.at_ms;
  // Left out when unknown, which reads back as an empty optional.
  if (e.idle_since_ms) line["idle_since"] = *e.idle_since_ms;
  return line;
}

ordered_json to_json(const StretchEnded& e) {
  ordered_json line = head("stretch");
  line["from"] = e.from_ms;
  line["to"] = e.to_ms;
  line["returned"] = e.returned;
  return line;
}

ordered_json to_json(const PingSent& e) {
  ordered_json line = head("ping");
  line["at"] = e.at_ms;
  line["step"] = e.step;
  return line;
}

ordered_json to_json(const PingHeld& e) {
  ordered_json line = head("held");
  line["at"] = e.at_ms;
  line["step"] = e.step;
  return line;
}

ordered_json to_json(const Folded& e) {
  ordered_json line = head("classify");
  line["at"] = e.at_ms;
  line["class"] = e.class_name;
  line["secs"] = e.secs;
  line["until"] = e.until_ms;
  line["by"] = by_text(e.by);
  return line;
}

ordered_json to_json(const Paused& e) {
  ordered_json line = head("pause");
  line["at"] = e.at_ms;
  line["by"] = by_text(e.by);
  return line;
}

ordered_json to_json(const Delayed& e) {
  ordered_json line = head("delay");
  line["at"] = e.at_ms;
  line["minutes"] = e.minutes;
  line["by"] = by_text(e.by);
  return line;
}

}  // namespace

// A stretch counts at its end, when it became known as a whole; the other events have a single
// instant.
std::uint64_t event_at(const HistoryEvent& event) {
  return std::visit(
      [](const auto& e) -> std::uint64_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, StretchEnded>) {
          return e.to_ms;
        } else {
          return e.at_ms;
        }
      },
      event);
}

// Indent -1 gives compact output, and line feeds inside strings are escaped, so an event takes
// exactly one line. No line feed is added at the end.
std::string history_line(const HistoryEvent& event) {
  const ordered_json line = std::visit([](const auto& e) { return to_json(e); }, event);
  // An owner name that is no valid UTF-8 is kept readable rather than
  // failing the line.
  return line.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<HistoryEvent> read_history_line(std::string_view line) {
  Members m;
  MemberReader reader(m);
  try {
    // Text after the object also fails the parse. A bare number or string parses, but fills no
    // slot and is refused by the check on v and kind.
    if (!Json::sax_parse(line, &reader)) return std::nullopt;
  } catch (...) {
    // Only an exhausted allocator throws here: the line reads as no event.
    return std::nullopt;
  }
  const auto& kind = m.kind;
  // Versions above the current one are let through, so newer lines are read by the members known
  // here; 0 is refused.
  if (!m.v || *m.v < 1 || !kind) return std::nullopt;
  if (*kind == "start") return read_started(m);
  if (*kind == "stop") return read_stopped(m);
  if (*kind == "stretch") return read_stretch(m);
  if (*kind == "ping") return read_ping(m);
  if (*kind == "held") return read_held(m);
  if (*kind == "classify") return read_folded(m);
  if (*kind == "pause") return read_paused(m);
  if (*kind == "delay") return read_delayed(m);
  // A kind not listed above is no event, not an error.
  return std::nullopt;
}

}  // namespace kelto

// history: what pacing did for one owner, as events kept across restarts:
// each idle stretch that ended, each ping, each classify folded, each pause
// or delay set, and each start and stop of the resident. Owns the events and their
// one-line form (a JSON object naming its kind and the format version);
// where the lines are kept and how the file stays bounded lives in
// history_file. Holds no message body, no link token and no verb argument
// but the class and the minutes. Instants are ms since the Unix epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelto {

// The format version every line carries. A reader takes lines of this
// version and of later ones, reading the members it knows and ignoring the
// rest, so that an older program still reads what a newer one wrote.
constexpr std::uint64_t HISTORY_FORMAT = 1;

// Who filed a classify or set a pause or delay: the agent by its code, or
// the owner by a verb.
enum class FiledBy { Agent, Owner };

// The resident started (and bound as owner) at `at_ms`.
struct Started {
  std::uint64_t at_ms = 0;
  std::string version;
  std::string owner;
  bool operator==(const Started&) const = default;
};

// An idle stretch ended: idle from `from_ms` until `to_ms`. `returned` when a
// return to work ended it; otherwise a newer idle edge showed that a return
// went unseen, and `to_ms` is that edge's instant.
struct StretchEnded {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
  bool returned = true;
  bool operator==(const StretchEnded&) const = default;
};

// A ping was sent at `at_ms`; `step` is the backoff step it armed next
// (0 after a fired delay, then 1, 2, 3).
struct PingSent {
  std::uint64_t at_ms = 0;
  unsigned step = 0;
  bool operator==(const PingSent&) const = default;
};

// A ping fell due at `at_ms` and was held back by the owner's holdout, a
// fair test of whether pings help: pacing went on as though it had been
// sent, so `step` is the backoff step it armed next, as for PingSent. A
// kind of its own, so that an older reader never counts it as sent.
struct PingHeld {
  std::uint64_t at_ms = 0;
  unsigned step = 0;
  bool operator==(const PingHeld&) const = default;
};

// A checkpoint was folded into a class at `at_ms`: `secs` measured from the
// checkpoint to the resume at `until_ms` (the time the class now holds).
struct Folded {
  std::uint64_t at_ms = 0;
  std::string class_name;
  std::uint64_t secs = 0;
  std::uint64_t until_ms = 0;
  FiledBy by = FiledBy::Agent;
  bool operator==(const Folded&) const = default;
};

// The resident stopped on request at `at_ms` (a crash leaves no line).
// `idle_since_ms`: the agent was idle then, in a stretch that began at that
// instant and had not ended; none when it was busy, or in a line written
// before the stop recorded it (member "idle_since").
struct Stopped {
  std::uint64_t at_ms = 0;
  std::optional<std::uint64_t> idle_since_ms = std::nullopt;
  bool operator==(const Stopped&) const = default;
};

// Pings were paused for the idle stretch at `at_ms` (the owner's `pause`,
// the agent's `!!done!!`).
struct Paused {
  std::uint64_t at_ms = 0;
  FiledBy by = FiledBy::Agent;
  bool operator==(const Paused&) const = default;
};

// Pings were held for `minutes` from the start of the idle stretch (the
// owner's `delay`, the agent's `!!wait=m!!`), set at `at_ms`.
struct Delayed {
  std::uint64_t at_ms = 0;
  std::uint32_t minutes = 0;
  FiledBy by = FiledBy::Agent;
  bool operator==(const Delayed&) const = default;
};

using HistoryEvent =
    std::variant<Started, Stopped, StretchEnded, PingSent, PingHeld, Folded, Paused, Delayed>;

// The instant an event happened; a stretch happened when it ended.
std::uint64_t event_at(const HistoryEvent& event);

// One event as one line of JSON, with no line feed:
// {"v":1,"kind":"ping","at":1765800000000,"step":1}
std::string history_line(const HistoryEvent& event);
// The event of one line; none for a line that is no event: not JSON (a torn
// last line), an unknown kind, a missing or mistyped member, a version
// below 1.
std::optional<HistoryEvent> read_history_line(std::string_view line);

}  // namespace kelto

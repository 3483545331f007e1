// cadence: how often each host poll runs. A poll runs quickly while its runs
// bring something and widens, doubling, towards a rest interval while they
// bring nothing, so a resident at rest costs the host few runs while a verb
// from the owner or a return to work is still seen within seconds. Pure:
// the caller passes every instant (wall-clock ms since the Unix epoch).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "backoff.hpp"

namespace kelto {

// The interval of a poll that just brought something.
constexpr std::uint64_t QUICK_POLL_MS = 1000;
// At rest the relay poll runs every 4.5 s: a verb waits at most that long,
// 4.3 s at the 95th percentile, for the run that fetches it.
constexpr std::uint64_t RELAY_REST_MS = 4500;
// At rest the live poll runs every 12 s, so a return to work is reported
// within 15 s. Together with the relay poll that is 18 runs a minute.
constexpr std::uint64_t LIVE_REST_MS = 12000;
// The range a rest override may take.
constexpr std::uint64_t POLL_REST_MIN_MS = 1000;
constexpr std::uint64_t POLL_REST_MAX_MS = 60000;

// The rest intervals of the two polls.
struct PollRest {
  std::uint64_t live_ms = LIVE_REST_MS;
  std::uint64_t relay_ms = RELAY_REST_MS;
  bool operator==(const PollRest&) const = default;
};

// The rest intervals under an override of both (the raw text of
// KELTO_POLL_REST_MS; none when unset). The override sets both intervals,
// below the defaults or above them; a value that is no whole number of ms in
// [1000, 60000] leaves the defaults and sets `invalid`.
struct RestChoice {
  PollRest rest;
  bool invalid = false;
  bool operator==(const RestChoice&) const = default;
};
RestChoice choose_poll_rest(std::optional<std::string_view> override_ms);

// The schedule of one poll.
struct PollCadence {
  // The wait after each run: quick after one that brought something, then
  // doubling up to the rest (cap_ms) while runs bring nothing. It starts
  // as if the last wait was quick.
  Backoff interval{QUICK_POLL_MS, QUICK_POLL_MS, QUICK_POLL_MS};
  std::uint64_t next_at = 0;  // 0: due at once

  // Due when its instant has come, or when that instant lies further ahead
  // than one interval: the wall clock was set back, so run now rather than
  // wait for it to catch up.
  bool due(std::uint64_t now) const { return now >= next_at || next_at > now + interval.wait_ms; }
  // After a run that ended at now. A run that brought nothing (a failure
  // included) doubles the interval up to the rest; one that brought
  // something makes it quick again.
  void ran(std::uint64_t now, bool brought);
  // Something happened elsewhere (a message went to the owner): the next
  // run comes within one quick interval.
  void quicken(std::uint64_t now);

  bool operator==(const PollCadence&) const = default;
};

}  // namespace kelto

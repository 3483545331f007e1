// A synthetic history of a busy agent, for benchmarks and tests that need
// many realistic events: busy spells and idle stretches of a few seconds
// to hours, pings along the backoff curve (60 s, 120 s, 300 s, then every
// 900 s) until work resumes, a classify after some stretches, a pause or a
// delay now and then, a restart (a stop, or a crash) now and then, and with
// a holdout some pings held back; in the order a resident writes them. The same seed gives the same
// history on every platform. Also a calendar of UTC days. For tests only.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/figures.hpp"
#include "history/history.hpp"
#include "time_units.hpp"
#include "version.hpp"

namespace kelto::testing_util {

// The UTC day that holds an instant. With short_day_end, the day that
// holds it has 23 hours (the clocks go forward) and ends there, and the
// days after it start an hour early, as local days do in spring.
inline LocalDay utc_day(std::uint64_t at_ms,
                        std::optional<std::uint64_t> short_day_end = std::nullopt) {
  const std::uint64_t shift = short_day_end && at_ms >= *short_day_end ? HOUR_MS : 0;
  const std::uint64_t start = (at_ms + shift) / DAY_MS * DAY_MS - shift;
  std::uint64_t end = start + DAY_MS;
  if (short_day_end && start < *short_day_end && end > *short_day_end) end = *short_day_end;
  const auto days = static_cast<std::int64_t>((start + shift) / DAY_MS);
  // Civil from days (Howard Hinnant's algorithm).
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  const auto weekday = static_cast<unsigned>((days + 4) % 7);  // 1970-01-01 was a Thursday
  return {fmt::format("{:04}-{:02}-{:02}", y, m, d), weekday, start, end};
}

inline Calendar utc_calendar(std::optional<std::uint64_t> short_day_end = std::nullopt) {
  return [short_day_end](std::uint64_t at) { return utc_day(at, short_day_end); };
}

// A small generator of its own (xorshift64), so that every platform and
// standard library draws the same history.
struct Dice {
  std::uint64_t state = 1;
  std::uint64_t roll(std::uint64_t below) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return below == 0 ? 0 : state % below;
  }
  // A value in [low, high).
  std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + roll(high - low); }
  bool chance(unsigned percent) { return roll(100) < percent; }
};

inline const std::vector<std::string>& fixture_classes() {
  static const std::vector<std::string> names = {"ci_run",      "peer_review", "human_reply",
                                                 "deploy",      "build",       "flaky_test",
                                                 "docs_review", "quota_wait"};
  return names;
}

class BusyHistory {
 public:
  // holdout_percent: each ping held back with this chance, by draws of
  // their own, so that the rest of the history is the same whatever it is.
  explicit BusyHistory(std::uint64_t seed, unsigned holdout_percent = 0)
      : dice_{seed | 1}, holdout_dice_{(seed * 31) | 1}, holdout_percent_(holdout_percent) {}

  std::vector<HistoryEvent> events(std::uint64_t from, std::uint64_t to) {
    std::uint64_t at = from;
    events_.push_back(Started{at, std::string(VERSION), "ada"});
    while (at < to) {
      at += busy_ms();
      const std::uint64_t end = std::min(to, at + idle_ms());
      if (end <= at) break;
      stretch(at, end);
      at = end;
      if (dice_.roll(400) == 0) at = restart(at);
    }
    return std::move(events_);
  }

 private:
  static constexpr std::uint64_t S = 1000;
  static constexpr std::uint64_t M = 60 * S;

  // Mostly short spells of work, some long.
  std::uint64_t busy_ms() {
    const auto kind = dice_.roll(100);
    if (kind < 60) return dice_.between(3 * S, 20 * S);
    if (kind < 95) return dice_.between(30 * S, 3 * M);
    return dice_.between(3 * M, 20 * M);
  }

  // Mostly short waits; now and then a long one (a human, the night).
  std::uint64_t idle_ms() {
    const auto kind = dice_.roll(100);
    if (kind < 50) return dice_.between(3 * S, 45 * S);
    if (kind < 84) return dice_.between(1 * M, 4 * M);
    if (kind < 98) return dice_.between(5 * M, 20 * M);
    return dice_.between(20 * M, 120 * M);
  }

  // The idle stretch [from, to): a pause or a delay set early on, the
  // pings it draws, its end, and sometimes a classify of it.
  void stretch(std::uint64_t from, std::uint64_t to) {
    const auto steer = dice_.roll(100);
    const std::uint64_t set_at = std::min(to - 1, from + dice_.between(S, 20 * S));
    std::uint64_t next = from + M;
    if (steer < 3) {
      events_.push_back(Paused{set_at, steer == 0 ? FiledBy::Owner : FiledBy::Agent});
      next = to;
    } else if (steer < 9) {
      const auto minutes = static_cast<std::uint32_t>(dice_.between(5, 45));
      events_.push_back(Delayed{set_at, minutes, FiledBy::Agent});
      next = from + minutes * M;
    }
    pings(next, to, steer >= 3 && steer < 9);
    events_.push_back(StretchEnded{from, to, !dice_.chance(2)});
    if (dice_.chance(35)) fold(from, to);
  }

  // Each ping arms the next step of the curve: after a fired delay it
  // starts over at the first.
  void pings(std::uint64_t next, std::uint64_t to, bool delayed) {
    static constexpr std::uint64_t AFTER_MS[] = {1 * M, 2 * M, 5 * M, 15 * M};
    for (unsigned step = delayed ? 0 : 1; next < to; step = std::min(step + 1, 3u)) {
      if (holdout_percent_ != 0 && holdout_dice_.chance(holdout_percent_)) {
        events_.push_back(PingHeld{next, step});
      } else {
        events_.push_back(PingSent{next, step});
      }
      next += AFTER_MS[step];
    }
  }

  void fold(std::uint64_t from, std::uint64_t to) {
    const auto& names = fixture_classes();
    // Most waits fall under a few classes.
    const auto pick =
        std::min<std::uint64_t>(dice_.roll(names.size() * 2), dice_.roll(names.size()));
    const std::uint64_t checkpoint = from + dice_.roll((to - from) / 2 + 1);
    // Filed just after the return: the next stretch cannot end before.
    events_.push_back(Folded{to + dice_.between(S, 3 * S), names[pick], (to - checkpoint) / S, to,
                             dice_.chance(20) ? FiledBy::Owner : FiledBy::Agent});
  }

  // A stop on request, or a crash that leaves no line, then a start.
  std::uint64_t restart(std::uint64_t at) {
    if (dice_.chance(70)) events_.push_back(Stopped{at + dice_.between(S, M)});
    const std::uint64_t back = at + dice_.between(M, 30 * M);
    events_.push_back(Started{back, std::string(VERSION), "ada"});
    return back;
  }

  Dice dice_;
  Dice holdout_dice_;
  unsigned holdout_percent_ = 0;
  std::vector<HistoryEvent> events_;
};

// The events of a busy agent over the `days` days before now.
inline std::vector<HistoryEvent> busy_history(std::uint64_t now, unsigned days,
                                              std::uint64_t seed = 1,
                                              unsigned holdout_percent = 0) {
  return BusyHistory(seed, holdout_percent).events(now - days * DAY_MS, now);
}

}  // namespace kelto::testing_util

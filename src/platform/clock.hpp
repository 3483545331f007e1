// clock: the wall clock and the local time of day, the one place the
// program reads them. Every other module is handed the instants and stamps
// it needs. The local calendar time is the platform's (clock_native.hpp:
// clock_posix.cpp, clock_windows.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace kelto {

// One local calendar day: from its midnight to the next (23 or 25 hours on
// a day the clocks change).
struct LocalDay {
  std::string date;      // "2026-12-14"
  unsigned weekday = 0;  // 0 Sunday to 6 Saturday
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const LocalDay&) const = default;
};

// Wall-clock time in ms since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();
// The same in ns, truncated to 64 bits; 0 before the epoch.
std::uint64_t now_ns();
// Local wall-clock time of an instant, "14:05 2026-07-24": in the zone of
// TZ when it is set, else the system's; empty when the instant has no
// local time.
std::string local_stamp(std::uint64_t ms);
// The same to the second, date first, as a log line opens:
// "2026-07-24 14:05:09"; empty when the instant has no local time.
std::string local_date_time(std::uint64_t ms);
// The local day that holds an instant, in the zone local_stamp uses: its
// start is at or before the instant, its end after it. Where the instant
// has no local time, the day in UTC.
LocalDay local_day(std::uint64_t ms);

}  // namespace kelto

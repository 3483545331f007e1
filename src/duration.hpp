// duration: the program's duration wordings: the coarse one of pings
// (humanize), its counterpart in days for the owner's figures, which sum
// weeks of time (humanize_days), and the second-precise one of reports,
// answers and the health line; and the rounding of a running mean to whole
// seconds. Durations are ms unless the name says secs.
#pragma once

#include <cstdint>
#include <string>

namespace kelto {

// "45s", "15m", "1h5m": seconds dropped from a minute on.
std::string humanize(std::uint64_t duration_ms);
// humanize's words below a day; from a day on, days and hours with the
// minutes dropped: "5d 0h", "22d 18h". The owner's page and figures table
// word their durations so, since theirs sum weeks of time, and "546h54m"
// takes a reader a sum to see it is more than three weeks.
std::string humanize_days(std::uint64_t duration_ms);
// "8m20s", "1h0m5s": never drops a non-zero unit.
std::string precise_duration(std::uint64_t secs);
// A mean in seconds rounded to whole seconds, halves away from zero; negative
// or NaN reads 0, beyond the 64-bit range reads its maximum.
std::uint64_t round_mean_secs(double mean_secs);

}  // namespace kelto

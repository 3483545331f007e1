/*
 * Checks the duration formatters and the rounding of a mean through tables of inputs and exact
 * expected strings or numbers. humanize and humanize_days take milliseconds, precise_duration
 * takes seconds, and round_mean_secs turns a double into whole seconds. The rows sit mostly on
 * both sides of a change of unit and at the top of the 64-bit range.
 */
#include "duration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kelto {
namespace {

// Also serves as the largest count of seconds and as the value at which rounding saturates.
constexpr std::uint64_t MAX_MS = std::numeric_limits<std::uint64_t>::max();

TEST(Humanize, DropsSecondsFromAMinuteOn) {
  struct Case {
    std::uint64_t ms;
    const char* want;
  };
  // Units below the last one shown are cut and not rounded: 3959999 ms is 1h5m59.999s and gives
  // 1h5m. From an hour on, the minutes stay even when they are zero.
  const Case cases[] = {
      {0, "0s"},         {999, "0s"},           {1000, "1s"},
      {45000, "45s"},    {59999, "59s"},        {60000, "1m"},
      {119999, "1m"},    {900000, "15m"},       {3599999, "59m"},
      {3600000, "1h0m"}, {3900000, "1h5m"},     {3959999, "1h5m"},
      {7200000, "2h0m"}, {360000000, "100h0m"}, {MAX_MS, "5124095576030h25m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(humanize(c.ms), c.want);
  }
}

TEST(HumanizeDays, CountsDaysAndHoursFromADayOn) {
  struct Case {
    std::uint64_t ms;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},
      {59999, "59s"},
      {3900000, "1h5m"},
      {86399999, "23h59m"},  // a millisecond short of a day
      {86400000, "1d 0h"},
      {86400000 + 3599999, "1d 0h"},
      {86400000 + 3600000, "1d 1h"},
      {2 * 86400000 - 1, "1d 23h"},
      {434100000, "5d 0h"},     // 120h35m
      {1968840000, "22d 18h"},  // 546h54m
      {MAX_MS, "213503982334d 14h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(humanize_days(c.ms), c.want);
  }
}

TEST(PreciseDuration, NeverDropsANonZeroUnit) {
  struct Case {
    std::uint64_t secs;
    const char* want;
  };
  // Zero units at the end are left out, but a zero between two others stays: 3660 gives 1h1m and
  // 3601 gives 1h0m1s. Hours do not turn into days.
  const Case cases[] = {
      {0, "0s"},        {45, "45s"},      {59, "59s"},
      {60, "1m"},       {61, "1m1s"},     {500, "8m20s"},
      {3599, "59m59s"}, {3600, "1h"},     {3601, "1h0m1s"},
      {3605, "1h0m5s"}, {3660, "1h1m"},   {3920, "1h5m20s"},
      {90000, "25h"},   {360000, "100h"}, {MAX_MS, "5124095576030431h0m15s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secs);
    EXPECT_EQ(precise_duration(c.secs), c.want);
  }
}

TEST(RoundMeanSecs, RoundsHalvesAwayFromZeroAndSaturates) {
  struct Case {
    double mean;
    std::uint64_t want;
  };
  // Converting NaN, an infinity or a value from 2^64 up to an unsigned 64-bit integer is undefined
  // in C++, so these rows fix a result for each: 0 for NaN and anything negative, the maximum for
  // values too large.
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.4, 0},
      {0.49999999999999994, 0},  // adding 0.5 and truncating would give 1
      {0.5, 1},
      {1.5, 2},
      {2.5, 3},  // not banker's rounding
      {2.4999, 2},
      {59.5, 60},
      {-0.5, 0},
      {-3.7, 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-std::numeric_limits<double>::quiet_NaN(), 0},
      {9007199254740993.0, 9007199254740992},           // the nearest double below
      {18446744073709549568.0, 18446744073709549568u},  // largest double below 2^64
      {18446744073709551616.0, MAX_MS},
      {1e300, MAX_MS},
      {std::numeric_limits<double>::infinity(), MAX_MS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mean);
    EXPECT_EQ(round_mean_secs(c.mean), c.want);
  }
}

}  // namespace
}  // namespace kelto

// Days the clocks change, in a zone given by a POSIX rule, which the
// Windows C runtime does not read.
#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "scoped_env.hpp"
#include "time_units.hpp"

namespace kelto {
namespace {

using testing_util::ScopedEnv;

TEST(LocalDayPosix, HasTwentyThreeOrTwentyFiveHoursWhenTheClocksChange) {
  const ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  // Sunday 2026-03-29, noon UTC: the clocks went forward at 02:00.
  const LocalDay spring = local_day(1774785600000);
  EXPECT_EQ(spring.date, "2026-03-29");
  EXPECT_EQ(spring.start_ms, 1774738800000u);  // 23:00 UTC the day before
  EXPECT_EQ(spring.end_ms - spring.start_ms, 23 * HOUR_MS);
  // Sunday 2026-10-25, noon UTC: the clocks went back at 03:00.
  const LocalDay autumn = local_day(1792929600000);
  EXPECT_EQ(autumn.date, "2026-10-25");
  EXPECT_EQ(autumn.end_ms - autumn.start_ms, 25 * HOUR_MS);
}

}  // namespace
}  // namespace kelto

#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

namespace kelto {
namespace {

using testing_util::ScopedEnv;

TEST(NowMs, ReadsTheWallClock) {
  const std::uint64_t now = now_ms();
  EXPECT_GT(now, 1700000000000u);  // after November 2023
  // Equality has to pass, since both reads can fall in the same millisecond.
  EXPECT_LE(now, now_ms());
}

TEST(LocalStamp, UsesTheZoneFromTzWithZeroPadding) {
  {
    const ScopedEnv tz("TZ", "UTC0");
    EXPECT_EQ(local_stamp(1784865900000), "04:05 2026-07-24");
    EXPECT_EQ(local_stamp(1784851170000), "23:59 2026-07-23");
  }
  {
    const ScopedEnv tz("TZ", "XYZ-2");  // two hours east of UTC
    EXPECT_EQ(local_stamp(1784865900000), "06:05 2026-07-24");
    // The moment is 23:59:30 UTC, so two hours east crosses midnight and the date must move along
    // with the hour.
    EXPECT_EQ(local_stamp(1784851170000), "01:59 2026-07-24");
  }
}

TEST(LocalDateTime, GivesDateThenTimeToTheSecondInTheZoneFromTz) {
  struct Case {
    const char* tz;
    std::uint64_t ms;
    const char* want;
  };
  const Case cases[] = {
      {"UTC0", 1784865909000, "2026-07-24 04:05:09"},
      {"UTC0", 1784851199999, "2026-07-23 23:59:59"},   // the second it is in, not the nearest
      {"XYZ-2", 1784865909000, "2026-07-24 06:05:09"},  // two hours east of UTC
      {"XYZ-2", 1784851199999, "2026-07-24 01:59:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.ms);
    const ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(local_date_time(c.ms), c.want);
  }
}

TEST(LocalDay, RunsFromLocalMidnightToTheNext) {
  struct Case {
    const char* tz;
    std::uint64_t ms;
    LocalDay want;
  };
  const Case cases[] = {
      // 2026-12-15 00:00 UTC is a Tuesday.
      {"UTC0", 1797292800000, {"2026-12-15", 2, 1797292800000, 1797379200000}},
      {"UTC0", 1797379199999, {"2026-12-15", 2, 1797292800000, 1797379200000}},
      // Two hours east of UTC, that instant is 02:00 on the Tuesday, whose
      // midnight was at 22:00 UTC on the Monday.
      {"XYZ-2", 1797292800000, {"2026-12-15", 2, 1797285600000, 1797372000000}},
      {"XYZ-2", 1797285599999, {"2026-12-14", 1, 1797199200000, 1797285600000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.ms);
    const ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(local_day(c.ms), c.want);
  }
}

}  // namespace
}  // namespace kelto

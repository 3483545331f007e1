#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

namespace kelto {
namespace {

using testing_util::ScopedEnv;

TEST(NowMs, ReadsTheWallClock) {
  const std::uint64_t now = now_ms();
  EXPECT_GT(now, 1700000000000u);  // after November 2023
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
    EXPECT_EQ(local_stamp(1784851170000), "01:59 2026-07-24");
  }
}

}  // namespace
}  // namespace kelto

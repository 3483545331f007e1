#include "ping.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kelto {
namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(Humanize, DropsSecondsFromAMinuteOn) {
  struct Case {
    std::uint64_t ms;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},          {999, "0s"},          {1000, "1s"},        {45000, "45s"},
      {59999, "59s"},     {60000, "1m"},        {119999, "1m"},      {900000, "15m"},
      {3599999, "59m"},   {3600000, "1h0m"},    {3900000, "1h5m"},   {3959999, "1h5m"},
      {7200000, "2h0m"},  {360000000, "100h0m"}, {MAX, "5124095576030h25m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(humanize(c.ms), c.want);
  }
}

TEST(PreciseDuration, NeverDropsANonZeroUnit) {
  struct Case {
    std::uint64_t secs;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},        {45, "45s"},          {59, "59s"},         {60, "1m"},
      {61, "1m1s"},     {500, "8m20s"},       {3599, "59m59s"},    {3600, "1h"},
      {3601, "1h0m1s"}, {3605, "1h0m5s"},     {3660, "1h1m"},      {3920, "1h5m20s"},
      {90000, "25h"},   {360000, "100h"},     {MAX, "5124095576030431h0m15s"},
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
      {9007199254740993.0, 9007199254740992},  // the nearest double below
      {18446744073709549568.0, 18446744073709549568u},  // largest double below 2^64
      {18446744073709551616.0, MAX},
      {1e300, MAX},
      {std::numeric_limits<double>::infinity(), MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mean);
    EXPECT_EQ(round_mean_secs(c.mean), c.want);
  }
}

TEST(PingBody, IsTheExactNudge) {
  EXPECT_EQ(ping_body(300000, "14:05 2026-07-24"),
            "⟳ **kelto** — idle ~5m (as of 14:05 2026-07-24, local tz). Proceed to check on any "
            "ongoing tasks or fellow agents whose work you're waiting on. If you're blocked on a "
            "human, emit `!!done!!` to stop these nudges for this idle stretch — going back to "
            "work re-arms them, so re-emit it if you are still blocked. If you're waiting on a "
            "peer or a task with an ETA, emit `!!wait=m!!`.");
  EXPECT_TRUE(ping_body(3900000, "09:30 2027-01-02")
                  .starts_with("⟳ **kelto** — idle ~1h5m (as of 09:30 2027-01-02, local tz). "));
}

TEST(PingBody, IsOneLineWithTheRightMarks) {
  const std::string body = ping_body(45000, "14:05 2026-07-24");
  EXPECT_EQ(body.find('\n'), std::string::npos);
  EXPECT_EQ(body.substr(0, 3), "\xE2\x9F\xB3");  // U+27F3
  // Two em dashes (U+2014) and no curly apostrophe.
  std::size_t dashes = 0;
  for (std::size_t at = body.find("\xE2\x80\x94"); at != std::string::npos;
       at = body.find("\xE2\x80\x94", at + 1)) {
    ++dashes;
  }
  EXPECT_EQ(dashes, 2u);
  EXPECT_EQ(body.find("\xE2\x80\x99"), std::string::npos);
  EXPECT_EQ(body.size(), 384u);
}

TEST(PingBody, NeverTellsTheAgentToSignOff) {
  std::string body = ping_body(300000, "14:05 2026-07-24");
  std::transform(body.begin(), body.end(), body.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* banned : {"signoff", "sign-off", "sign off", "shut down", "shutdown",
                             "stop your endpoint", "until the human", "until a human",
                             "open-ended"}) {
    SCOPED_TRACE(banned);
    EXPECT_EQ(body.find(banned), std::string::npos);
  }
}

}  // namespace
}  // namespace kelto

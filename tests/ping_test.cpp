#include "ping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kelto {
namespace {

TEST(PingBody, IsTheExactNudge) {
  // 300000 ms is 5 minutes. The longer span below, 3900000 ms, is 65 minutes and reads 1h5m.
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
  // size() counts UTF-8 bytes, so the arrow and the two dashes take three each. The total also
  // depends on the length of the duration text, so it holds for this idle time and not for every
  // other.
  EXPECT_EQ(body.size(), 384u);
}

TEST(PingBody, NeverTellsTheAgentToSignOff) {
  std::string body = ping_body(300000, "14:05 2026-07-24");
  std::transform(body.begin(), body.end(), body.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* banned :
       {"signoff", "sign-off", "sign off", "shut down", "shutdown", "stop your endpoint",
        "until the human", "until a human", "open-ended"}) {
    SCOPED_TRACE(banned);
    EXPECT_EQ(body.find(banned), std::string::npos);
  }
}

}  // namespace
}  // namespace kelto

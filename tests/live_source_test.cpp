#include "main/live_source.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelto {
namespace {

std::string activity(const char* state, const char* since) {
  return std::string(R"(<EVENT type="activity" from="alice" state=")") + state + R"(" since=")" +
         since + R"("></EVENT>)";
}

TEST(LiveSource, RunsDrivePollWithSevenArgumentsAndDecodesItsFrames) {
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> outputs{
      "SHELL_TUNNEL_OPEN:KELTO-0\n" + activity("idle", "1753372800123") +
          "\nACTIVITY_DELIVERED:KELTO-0 owner=alice\n",
      "",
  };
  LiveSource source("KELTO-0", "0123abcd", [&](const std::vector<std::string>& args) {
    calls.push_back(args);
    const std::string out = outputs.front();
    outputs.erase(outputs.begin());
    return out;
  });
  EXPECT_EQ(source.poll(), (std::vector<ActivityEdge>{{true, 1753372800123}}));
  EXPECT_EQ(source.poll(), std::vector<ActivityEdge>{});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"api", "--adapter", "KELTO", "drive-poll",
                                                "KELTO-0", "--link", "0123abcd"}));
}

TEST(LiveSource, DropsReEmissionsOfTheEdgeDeliveredLast) {
  LiveSource source("KELTO-0", "t", [](const std::vector<std::string>&) { return ""; });
  EXPECT_EQ(source.last_idle(), std::nullopt);
  EXPECT_EQ(source.last_since(), std::nullopt);

  EXPECT_EQ(source.take("DRIVE_EMPTY:KELTO-0 (no pending drive)\n\n   \n"),
            std::vector<ActivityEdge>{});
  // The same frame twice in one output: one edge.
  EXPECT_EQ(source.take(activity("idle", "5000") + "\n" + activity("idle", "5000")),
            (std::vector<ActivityEdge>{{true, 5000}}));
  EXPECT_EQ(source.take(activity("idle", "5000")), std::vector<ActivityEdge>{});
  EXPECT_EQ(source.take(activity("idle", "4000")), std::vector<ActivityEdge>{});
  EXPECT_EQ(source.last_since(), 5000u);
  // A change of state is delivered even with an older instant.
  EXPECT_EQ(source.take(activity("busy", "4000")), (std::vector<ActivityEdge>{{false, 4000}}));
  // The same state with a newer instant is delivered; compared within a call too.
  EXPECT_EQ(
      source.take(activity("busy", "1784979822108") + "\r\n" + activity("busy", "1784980375327") +
                  "\n" + activity("busy", "1784980375327")),
      (std::vector<ActivityEdge>{{false, 1784979822108}, {false, 1784980375327}}));
  EXPECT_EQ(source.last_idle(), false);
  // Refusals and failures change nothing.
  EXPECT_EQ(source.take("DRIVE_POLL_REFUSED:KELTO-0: no instance holds this link token"),
            std::vector<ActivityEdge>{});
  EXPECT_EQ(source.last_since(), 1784980375327u);
}

}  // namespace
}  // namespace kelto

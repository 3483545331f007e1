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

TEST(LiveSource, DropsReEmissionsOfTheEdgeDeliveredLast) {
  LiveSource source;
  EXPECT_EQ(source.last, std::nullopt);

  EXPECT_EQ(source.take("DRIVE_EMPTY:KELTO-0 (no pending drive)\n\n   \n"),
            std::vector<ActivityEdge>{});
  // The same frame twice in one output: one edge.
  EXPECT_EQ(source.take(activity("idle", "5000") + "\n" + activity("idle", "5000")),
            (std::vector<ActivityEdge>{{true, 5000}}));
  EXPECT_EQ(source.take(activity("idle", "5000")), std::vector<ActivityEdge>{});
  EXPECT_EQ(source.take(activity("idle", "4000")), std::vector<ActivityEdge>{});
  EXPECT_EQ(source.last, (ActivityEdge{true, 5000}));
  // A change of state is delivered even with an older instant.
  EXPECT_EQ(source.take(activity("busy", "4000")), (std::vector<ActivityEdge>{{false, 4000}}));
  // The same state with a newer instant is delivered; compared within a call too.
  EXPECT_EQ(
      source.take(activity("busy", "1784979822108") + "\r\n" + activity("busy", "1784980375327") +
                  "\n" + activity("busy", "1784980375327")),
      (std::vector<ActivityEdge>{{false, 1784979822108}, {false, 1784980375327}}));
  // Refusals and failures change nothing.
  EXPECT_EQ(source.take("DRIVE_POLL_REFUSED:KELTO-0: no instance holds this link token"),
            std::vector<ActivityEdge>{});
  EXPECT_EQ(source.last, (ActivityEdge{false, 1784980375327}));
}

}  // namespace
}  // namespace kelto

/*
 * Checks that a scripted source hands each edge over exactly once and in the order given, then
 * uses one to drive PacingMachine through an idle stretch. Edges go from poll() to on_edge(),
 * while the machine's own poll() takes the time as an argument, so no test waits on a clock.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "machine.hpp"
#include "scripted_source.hpp"

namespace kelto {
namespace {

using Edges = std::vector<ActivityEdge>;
using testing_util::ScriptedSource;

TEST(ScriptedSource, HandsOverItsScriptOnceInOrder) {
  ScriptedSource source({{false, 0}, {true, 1000}, {false, 2000}});
  EXPECT_EQ(source.poll(), (Edges{{false, 0}, {true, 1000}, {false, 2000}}));
  EXPECT_EQ(source.poll(), Edges{});
  EXPECT_EQ(ScriptedSource().poll(), Edges{});
}

TEST(ScriptedSource, PushAppendsForTheNextPoll) {
  ScriptedSource source({{true, 500}});
  source.push({false, 900});
  EXPECT_EQ(source.poll(), (Edges{{true, 500}, {false, 900}}));
  source.push({true, 1000});
  EXPECT_EQ(source.poll(), (Edges{{true, 1000}}));
  EXPECT_EQ(source.poll(), Edges{});
}

// The third edge is earlier than the two before it, so this also shows that the source does not
// sort by time.
TEST(ScriptedSource, NeitherDropsNorMergesRepeatedStates) {
  ScriptedSource source({{true, 5}, {true, 5}, {true, 3}});
  source.push({false, 9});
  source.push({false, 9});
  EXPECT_EQ(source.poll(), (Edges{{true, 5}, {true, 5}, {true, 3}, {false, 9}, {false, 9}}));
}

TEST(ScriptedSource, DrivesTheMachineThroughAStretch) {
  ScriptedSource source({{false, 0}, {true, 1000}});
  PacingMachine machine;
  for (const ActivityEdge& edge : source.poll()) EXPECT_EQ(machine.on_edge(edge), std::nullopt);
  // The stretch began at 1000, so the ping falls due at 61000, one ms after this poll, with an
  // idle age of 60000.
  EXPECT_EQ(machine.poll(60999), std::nullopt);
  EXPECT_EQ(machine.poll(61000), Ping{60000});

  source.push({false, 2000000});
  std::optional<std::uint64_t> stretch;
  for (const ActivityEdge& edge : source.poll()) stretch = machine.on_edge(edge);
  // 2000000 - 1000: the closing edge returns the stretch's length, and no ping follows it however
  // late the poll.
  EXPECT_EQ(stretch, 1999000u);
  EXPECT_EQ(machine.poll(9999999), std::nullopt);
}

}  // namespace
}  // namespace kelto

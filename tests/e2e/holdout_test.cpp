// The owner's holdout end to end. With KELTO_PING_HOLDOUT at 50 some pings
// that fall due are not sent, the history keeps them as held back, and the
// status, --check, --help and the page say that the holdout is on; unset,
// or set to what it does not take, every ping is sent.
//
// The draws are the system's, so no test here knows them. One at 50 % draws
// until it has seen a ping sent and one held back, for at most 40 stretches:
// all 40 alike comes once in 2^39 runs, some 5e11. Everything else it
// checks holds for any sequence of draws.
#include <fmt/format.h>

#include "../file_text.hpp"
#include "harness.hpp"

namespace kelto::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t MOST_STRETCHES = 40;

TEST_F(Host, AHoldoutAtFiftyHoldsSomePingsBackAndSaysSo) {
  ::setenv("KELTO_PING_HOLDOUT", "50", 1);
  start_resident();
  bound();
  HistoryPings pings;
  for (std::size_t i = 0; i < MOST_STRETCHES && (pings.sent.empty() || pings.held.empty()); ++i) {
    pings = ping_a_fresh_stretch();
    ASSERT_FALSE(HasFailure());
  }
  ASSERT_FALSE(pings.held.empty()) << "no ping held back in " << MOST_STRETCHES << " stretches";
  ASSERT_FALSE(pings.sent.empty()) << "no ping sent in " << MOST_STRETCHES << " stretches";
  // Each is a fresh stretch's first ping, held or not: the step it armed
  // is the second.
  EXPECT_EQ(pings.sent, std::vector<unsigned>(pings.sent.size(), 1u));
  EXPECT_EQ(pings.held, std::vector<unsigned>(pings.held.size(), 1u));
  // What was sent reached the agent, and nothing else did.
  EXPECT_EQ(pings_delivered(), pings.sent.size());

  // The answer waits for the agent to be back at work.
  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json status = message("status —");
  EXPECT_TRUE(contains(status, fmt::format("; pings {}, ", pings.sent.size()))) << status;
  EXPECT_TRUE(
      contains(status, fmt::format("; a holdout is on at 50 %: {} ping{} held back at random.",
                                   pings.held.size(), pings.held.size() == 1 ? "" : "s")))
      << status;

  // A stretch has ended (the one before each fresh one), so the page is drawn.
  const fs::path page = dir / "state" / "kelto" / "report" / "ada.html";
  EXPECT_TRUE(testing_util::eventually(
      [&] {
        return testing_util::read_file(page).find(
                   "A holdout is on: kelto holds back 50 % of the pings that "
                   "fall due") != std::string::npos;
      },
      15s, "the page saying the holdout is on"));

  const Ran check = run({SHELL_BIN.string(), "--check"});
  EXPECT_NE(check.out.find("\nping holdout: on, 50 % of the pings that fall due held back at "
                           "random, a fair test of whether pings help (KELTO_PING_HOLDOUT)\n"),
            std::string::npos)
      << check.out;
  const Ran help = run({SHELL_BIN.string(), "--help"});
  EXPECT_NE(help.out.find("in this environment: on, 50 % of due pings held back\n"),
            std::string::npos)
      << help.out;
}

// A value it does not take is said once and leaves every ping sent, as no
// value does.
TEST_F(Host, WithNoHoldoutEveryPingIsSent) {
  ::setenv("KELTO_PING_HOLDOUT", "51", 1);
  start_resident();
  bound();
  for (int i = 0; i < 3; ++i) ping_a_fresh_stretch();
  drained();
  EXPECT_EQ(stop_resident(), 0);
  EXPECT_EQ(said("KELTO_PING_HOLDOUT must be a whole percent from 1 to 50; no ping is held back"),
            1u)
      << shell_log();

  ::unsetenv("KELTO_PING_HOLDOUT");
  start_resident();
  bound();
  for (int i = 0; i < 3; ++i) ping_a_fresh_stretch();
  // The answer waits for the agent to be back at work.
  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json status = message("status —");
  EXPECT_FALSE(contains(status, "holdout")) << status;

  const HistoryPings pings = history_pings(owner_history());
  EXPECT_EQ(pings.held, std::vector<unsigned>{});
  EXPECT_GE(pings.sent.size(), 6u);
  EXPECT_EQ(pings_delivered(), pings.sent.size());
  EXPECT_EQ(said("KELTO_PING_HOLDOUT"), 1u) << shell_log();
}

}  // namespace
}  // namespace kelto::e2e

#include "main/health.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelto {
namespace {

constexpr std::uint64_t START = 1784865900000;

Health started() {
  Health health;
  health.started_ms = START;
  return health;
}

std::string stamp(std::uint64_t ms) { return fmt::format("S{}", (ms - START) / 1000); }

TEST(HealthLine, AFreshInstanceShowsPlainZeros) {
  const Health health = started();
  EXPECT_EQ(health_line(health, {}, START, stamp),
            "\nhealth: up 0s; host runs 0; state saves 0; pings 0.");
}

TEST(HealthLine, CountsHostRunsAndNamesTheLastFailure) {
  Health health = started();
  health.host_ran(START + 1000, "drive-poll", false);
  health.host_ran(START + 2000, "poll", true, "");
  health.host_ran(START + 3000, "send", true, "\n  error: daemon unreachable\r\nsecond line");
  health.host_ran(START + 4000, "drive-poll", false);
  const std::string line = health_line(health, {}, START + 3723000, stamp);
  EXPECT_EQ(line.rfind("\nhealth: up 1h2m3s; ", 0), 0u) << line;
  EXPECT_NE(line.find("host runs 4, 2 failed (last at S3, send: error: daemon unreachable); "),
            std::string::npos)
      << line;

  Health quiet = started();
  quiet.host_ran(START, "poll", true, "");
  EXPECT_NE(health_line(quiet, {}, START, stamp)
                .find("host runs 1, 1 failed (last at S0, poll: no message)"),
            std::string::npos);
}

TEST(HealthLine, CountsSavesAndNamesTheLastFailure) {
  const Health health = started();
  OwedSave owed;
  owed.changed();
  owed.saved(START + 5000, std::nullopt, stamp);
  EXPECT_NE(health_line(health, owed, START, stamp).find("; state saves 1, none failed; "),
            std::string::npos);
  owed.changed();
  owed.saved(START + 7000, "File name too long", stamp);
  EXPECT_NE(health_line(health, owed, START, stamp)
                .find("; state saves 2, 1 failed (last at S7: File name too long), 1 change "
                      "unsaved since S7; "),
            std::string::npos);
}

// A failed save is owed and tried again after 1, 2, 4, ... s, at most 30 s;
// the line names the owed changes until a save works.
TEST(HealthLine, NamesOwedChangesUntilASaveWorks) {
  const Health health = started();
  OwedSave owed;
  const auto save = [&](std::uint64_t at, std::optional<std::string_view> failure) {
    return owed.saved(at, failure, stamp);
  };
  const auto line = [&](std::uint64_t at) { return health_line(health, owed, at, stamp); };
  owed.changed();
  EXPECT_EQ(save(START, "Permission denied"), "Permission denied");
  owed.changed();  // a later change joins the owed save
  std::vector<std::uint64_t> waits;
  std::uint64_t now = START;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(owed.retry_at());
    waits.push_back((*owed.retry_at() - now) / 1000);
    now = *owed.retry_at();
    EXPECT_EQ(save(now, "Permission denied"), std::nullopt);
  }
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 30, 30}));
  EXPECT_NE(line(now).find("; state saves 8, 8 failed (last at S91: Permission denied), 2 changes "
                           "unsaved since S0; pings"),
            std::string::npos)
      << line(now);

  EXPECT_EQ(save(now + 1000, std::nullopt), "state saved again, after failing since S0");
  EXPECT_FALSE(owed.retry_at());
  EXPECT_NE(line(now).find("; state saves 9, 8 failed (last at S91: Permission denied); pings"),
            std::string::npos)
      << line(now);
  owed.changed();
  EXPECT_EQ(save(now + 2000, std::nullopt), std::nullopt);
  owed.changed();
  EXPECT_EQ(save(now + 3000, "Read-only file system"), "Read-only file system");
  EXPECT_NE(line(now).find(", 1 change unsaved since S94; "), std::string::npos) << line(now);
  // Saves failing again start over from the first wait.
  EXPECT_EQ(owed.retry_at(), now + 4000);
}

// The history's and the page's writes are named once one failed, as the
// saves are, with what waits while they fail; a line stays short while
// all is well with them.
TEST(HealthLine, NamesTheHistoryAndThePageOnceTheirWritesFail) {
  const Health health = started();
  Retry writes({"the history cannot be written", "the history is written again"});
  Retry draws({"the page cannot be written", "the page is written again"});
  const auto line = [&](std::optional<std::string> events, std::optional<std::string> page) {
    return health_line(health, {}, START, stamp,
                       {{"history writes", writes, events}, {"page draws", draws, page}});
  };
  writes.tried(START + 1000, std::nullopt, stamp);
  draws.tried(START + 1000, std::nullopt, stamp);
  EXPECT_EQ(line(std::nullopt, std::nullopt),
            "\nhealth: up 0s; host runs 0; state saves 0; pings 0.");

  writes.tried(START + 2000, "history append failed: write: No space left on device", stamp);
  writes.tried(START + 3000, "history append failed: write: No space left on device", stamp);
  draws.tried(START + 4000, "page folder create failed under /r: Not a directory", stamp);
  EXPECT_EQ(line("3 events unwritten", "a draw owed"),
            "\nhealth: up 0s; host runs 0; state saves 0; history writes 3, 2 failed (last at S3: "
            "history append failed: write: No space left on device), 3 events unwritten since "
            "S2; page draws 2, 1 failed (last at S4: page folder create failed under /r: Not a "
            "directory), a draw owed since S4; pings 0.");

  // Once writes work again the failures stay counted; nothing waits.
  writes.tried(START + 5000, std::nullopt, stamp);
  EXPECT_NE(line(std::nullopt, "a draw owed")
                .find("; history writes 4, 2 failed (last at S3: history append failed: write: "
                      "No space left on device); page draws"),
            std::string::npos)
      << line(std::nullopt, "a draw owed");
}

TEST(HealthLine, APingIsAnsweredOnlyByAReturnBeforeTheNextPing) {
  Health health = started();
  health.pinged(START);
  health.stretch_ended(START + 30000, true);  // answered after 30 s
  health.pinged(START + 100000);
  health.pinged(START + 220000);               // the first of the two goes unanswered
  health.stretch_ended(START + 400000, true);  // answered after 3 min
  health.pinged(START + 500000);
  health.stretch_ended(START + 520000, false);  // the stretch ended unseen
  health.stretch_ended(START + 530000, true);   // no open ping any more
  health.pinged(START + 600000);
  health.stretch_ended(START + 660000, true);  // answered after 1 min
  EXPECT_EQ(health.pings, 5u);
  EXPECT_EQ(health.answered, 3u);
  EXPECT_NE(health_line(health, {}, START, stamp)
                .find("; pings 5, 3 answered by a return to work (median 1m after the ping)."),
            std::string::npos)
      << health_line(health, {}, START, stamp);

  Health unanswered = started();
  unanswered.pinged(START);
  EXPECT_NE(
      health_line(unanswered, {}, START, stamp).find("; pings 1, 0 answered by a return to work."),
      std::string::npos);
}

// The pings a holdout held back are counted apart from those sent, and a
// return after one answers none: the ping before it was not answered before
// the next fell due.
TEST(HealthLine, AHeldBackPingIsCountedApartAndAnswersNothing) {
  Health health = started();
  health.holdout_percent = 25;
  health.pinged(START);
  health.held_back();
  health.stretch_ended(START + 200000, true);  // answers neither
  health.held_back();
  health.pinged(START + 300000);
  health.stretch_ended(START + 320000, true);  // answers the one sent, after 20 s
  EXPECT_EQ(health.pings, 2u);
  EXPECT_EQ(health.held, 2u);
  EXPECT_EQ(health.answered, 1u);
  EXPECT_TRUE(health_line(health, {}, START, stamp)
                  .ends_with("; pings 2, 1 answered by a return to work (median 20s after the "
                             "ping); a holdout is on at 25 %: 2 pings held back at random."))
      << health_line(health, {}, START, stamp);

  Health fresh = started();
  fresh.holdout_percent = 50;
  EXPECT_EQ(health_line(fresh, {}, START, stamp),
            "\nhealth: up 0s; host runs 0; state saves 0; pings 0; a holdout is on at 50 %: 0 "
            "pings held back at random.");
  fresh.held_back();
  EXPECT_TRUE(health_line(fresh, {}, START, stamp).ends_with(": 1 ping held back at random."));
}

}  // namespace
}  // namespace kelto

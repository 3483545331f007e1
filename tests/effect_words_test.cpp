/*
 * Checks the wording built on the ping figures: the headline with its evidence, the note on
 * waiting for the owner, and the tables by step and by week. Counts are made by hand and wrapped
 * in Figures with a fixed clock, so the expected sentences and cells can be compared character for
 * character. The functions under test derive ratios, shares and intervals from those counts
 * themselves, so a change in the statistics shows up here as changed text.
 */
#include "history/effect_words.hpp"

#include <gtest/gtest.h>

#include "figures_sample.hpp"
#include "history_fixture.hpp"
#include "time_units.hpp"

namespace kelto {

// GoogleTest finds this printer through the namespace of Headline, so it has to stay outside the
// unnamed namespace below; there, failures would not use it.
void PrintTo(const Headline& headline, std::ostream* out) {
  *out << headline.lead << " " << headline.rest;
}

namespace {

using testing_util::SAMPLE_TODAY_MS;

// Each ping brings 30 seconds of time before it and a minute after, so 400 pings with 120 returns
// after and 10 before give 0.3 against 0.05 a minute, a lift of 6.0. The return times are all 20
// s, which fixes the median the tables show.
StepCounts worded_counts(std::uint64_t pings, std::uint64_t after_returns,
                         std::uint64_t before_returns, std::uint64_t held = 0,
                         std::uint64_t held_returned = 0) {
  StepCounts counts;
  counts.pings = pings;
  counts.returned = after_returns;
  counts.return_ms.assign(after_returns, 20'000);
  counts.before_returns = before_returns;
  counts.before_ms = pings * 30'000;
  counts.after_returns = after_returns;
  counts.after_ms = pings * MINUTE_MS;
  counts.held = held;
  counts.held_returned = held_returned;
  return counts;
}

// Figures of today and yesterday with the last 30 days' steps as given.
Figures with_steps(std::initializer_list<std::pair<PingStep, StepCounts>> steps) {
  Figures figures;
  // Puts the clock at 16:00 on the sample day; the waiting times expected below are counted back
  // from it.
  figures.now_ms = SAMPLE_TODAY_MS + 16 * 60 * MINUTE_MS;
  for (const std::uint64_t start : {SAMPLE_TODAY_MS - DAY_MS, SAMPLE_TODAY_MS}) {
    figures.days.push_back({testing_util::utc_day(start), {}, true});
  }
  for (const auto& [step, counts] : steps) {
    // Give each step once: a second entry would replace the counts but still add its pings to the
    // total. Held-back pings are not summed here, so a test that needs their total sets it itself.
    figures.last_30.steps[static_cast<std::size_t>(step)] = counts;
    figures.last_30.pings += counts.pings;
  }
  return figures;
}

TEST(Headline, AnswersFirstWithItsEvidenceAndHowSureItIs) {
  struct Case {
    const char* name;
    Figures figures;
    Headline want;
  };
  // Worked numbers: 12 pings with 3 + 1 returns make the 4 in the second case. The lift of 4.5 is
  // 126 returns in 440 minutes against 14 in 220, while the second step alone, 6 in 40 against 4
  // in 20, gives 0.75 and so is named as showing nothing. With no return before a ping the ratio
  // is infinite, so the words quote its lower end, 3.9, instead. In the fair test 126/300 less
  // 9/75 is 42 - 12 = 30 points, and 10/100 less 12/40 is -20.
  const Case cases[] = {
      {"no pings",
       with_steps({}),
       {"Too few pings yet to tell whether they help:", "none in the last 30 days."}},
      {"too few",
       with_steps({{PingStep::First, worded_counts(12, 3, 1)}}),
       {"Too few pings yet to tell whether they help:",
        "12 pings in the last 30 days, with 4 returns to work around them; the comparison needs "
        "20 pings and 10 returns."}},
      {"one ping",
       with_steps({{PingStep::First, worded_counts(1, 0, 0)}}),
       {"Too few pings yet to tell whether they help:",
        "1 ping in the last 30 days, with no return to work around it; the comparison needs 20 "
        "pings and 10 returns."}},
      {"the lift, above 1, with a step that shows nothing",
       with_steps({{PingStep::First, worded_counts(400, 120, 10)},
                   {PingStep::Second, worded_counts(40, 6, 4)}}),
       {"Pings seem to help:",
        "in the minute after a ping the agent went back to work 4.5 times as often as in the "
        "minute just before it (95 % interval 2.6 to 7.8; 440 pings in the last 30 days). The "
        "120 s pings show no sign of helping on their own."}},
      {"the lift, below 1, leans against the ping",
       with_steps({{PingStep::First, worded_counts(400, 20, 30)}}),
       {"No sign yet that pings help:",
        "in the minute after a ping the agent went back to work 0.33 times as often as in the "
        "minute just before it (95 % interval 0.19 to 0.59; 400 pings in the last 30 days). "
        "Returns grow rarer as a wait ages, so this comparison leans against the ping: a fair "
        "test (KELTO_PING_HOLDOUT) can tell more."}},
      {"no return before a ping: no upper bound",
       with_steps({{PingStep::First, worded_counts(30, 30, 0)}}),
       {"Pings seem to help:",
        "in the minute after a ping the agent went back to work at least 3.9 times as often as "
        "in the minute just before it (95 % interval 3.9 or more; 30 pings in the last 30 "
        "days)."}},
      {"the holdout leads",
       with_steps({{PingStep::First, worded_counts(300, 126, 10, 75, 9)}}),
       {"Pings help:",
        "in the fair test, 42 % of the pings sent were followed by a return to work within a "
        "minute, against 12 % of those held back at random: 30 points more (95 % interval +19 "
        "to +38 points; 300 sent, 75 held back in the last 30 days)."}},
      {"the holdout, the other way",
       with_steps({{PingStep::First, worded_counts(100, 10, 2, 40, 12)}}),
       {"Pings seem to keep the agent from its work:",
        "in the fair test, 10 % of the pings sent were followed by a return to work within a "
        "minute, against 30 % of those held back at random: 20 points fewer (95 % interval -36 "
        "to -6 points; 100 sent, 40 held back in the last 30 days)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(headline(c.figures), c.want);
  }
}

TEST(OwnerWaitWords, SaySinceWhenInLocalTime) {
  Figures figures = with_steps({});
  EXPECT_EQ(owner_wait_words(figures), std::nullopt);
  // 13:25 to 16:00 is 2h35m; on the same day the time alone is enough.
  figures.owner_wait_since_ms = SAMPLE_TODAY_MS + (13 * 60 + 25) * MINUTE_MS;
  EXPECT_EQ(owner_wait_words(figures),
            "Waiting on its owner since 13:25 (2h35m): it said it is done, or its owner paused "
            "the pings; no ping goes out until work resumes.");
  // Two hours before the day's midnight falls on the day before, so weekday and date join the
  // time: 22:00 to 16:00 is 18h0m.
  figures.owner_wait_since_ms = SAMPLE_TODAY_MS - 2 * 60 * MINUTE_MS;
  EXPECT_EQ(owner_wait_words(figures),
            "Waiting on its owner since Mon 14 Dec 22:00 (18h0m): it said it is done, or its "
            "owner paused the pings; no ping goes out until work resumes.");
}

TEST(StepTables, HaveARowPerStepThenAllAndTheHoldoutsRowsOnlyWithOne) {
  const Figures plain = with_steps({{PingStep::First, worded_counts(400, 120, 10)}});
  const FigureTable shares = step_table(plain);
  EXPECT_EQ(shares.heads, (std::vector<std::string>{"Pings", "Back within a minute",
                                                    "95 % interval", "Median return"}));
  std::vector<std::string> labels;
  for (const TableRow& row : shares.rows) labels.push_back(row.label);
  // The pings that end a delay only when there are some.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"60 s", "120 s", "300 s", "900 s repeats", "All pings"}));
  // One closing row, All pings, is marked as a total.
  EXPECT_EQ(shares.totals, 1u);
  EXPECT_EQ(shares.rows.front(), (TableRow{"60 s", {"400", "30 %", "26 to 35 %", "20s"}}));
  // A step without pings keeps its row and its count of 0, but its share, interval and median stay
  // empty rather than reading 0 %.
  EXPECT_EQ(shares.rows[1], (TableRow{"120 s", {"0", {}, {}, {}}}));
  const FigureTable lift = lift_table(plain);
  EXPECT_EQ(lift.rows.front(), (TableRow{"60 s", {"6.0×", "3.2 to 11"}}));
  // A step that has a baseline but too little data says so in words, unlike one without a
  // baseline, whose cells stay empty.
  EXPECT_EQ(lift.rows[1], (TableRow{"120 s", {"too few", {}}}));
  EXPECT_TRUE(holdout_table(plain).rows.empty());

  Figures held = with_steps({{PingStep::First, worded_counts(300, 126, 10, 75, 9)},
                             {PingStep::AfterDelay, worded_counts(3, 1, 0)}});
  // Set by hand to match the 75 held back in the first step, as with_steps leaves this total
  // alone.
  held.last_30.held = 75;
  const FigureTable holdout = holdout_table(held);
  // Four fixed steps, the row for pings that end a delay, which appears because it has 3 pings,
  // and the row for all.
  ASSERT_EQ(holdout.rows.size(), 6u);
  EXPECT_EQ(holdout.rows.front(), (TableRow{"60 s", {"75", "12 %", "+30 points", "+19 to +38"}}));
  EXPECT_EQ(holdout.rows[1], (TableRow{"120 s", {"0", {}, {}, {}}}));
  EXPECT_EQ(lift_table(held).rows[4], (TableRow{"after a delay", {{}, {}}}));  // no baseline
}

TEST(WeekTable, SetsTheLastSevenDaysBesideTheSevenBeforeWithTheChange) {
  Figures figures = with_steps({});
  figures.last_7.pings = 120;
  figures.last_7.busy_ms = 5 * 60 * MINUTE_MS;
  figures.last_7.idle_ms = 3 * 60 * MINUTE_MS;
  figures.last_7.class_ms = {{"ci_run", 60 * MINUTE_MS}};
  // The step holds 100 pings while the week's total is 120: the share is taken over the step's
  // count, 40/100 = 40 %, not over the total.
  figures.last_7.steps[0] = worded_counts(100, 40, 5);
  figures.previous_7.pings = 80;
  figures.previous_7.busy_ms = 6 * 60 * MINUTE_MS;
  figures.previous_7.idle_ms = 3 * 60 * MINUTE_MS;
  figures.previous_7.steps[0] = worded_counts(80, 24, 6);
  figures.classes = {"ci_run"};
  const FigureTable table = week_table(figures);
  EXPECT_EQ(table.heads, (std::vector<std::string>{"Last 7 days", "The 7 before", "Change"}));
  // The change is put in the unit that suits the row: pings as a percentage (120 against 80),
  // shares in points (40 % less 30 %), lift as a factor, durations as a difference. The lifts are
  // 40 in 100 minutes against 5 in 50, which is 4.0, and 24 in 80 against 6 in 40, which is 2.0.
  // Unclassified is idle time less the classed time, 3h - 1h = 2h. A class missing from the
  // earlier week leaves an empty cell but still counts as zero in the change.
  const std::vector<TableRow> want = {
      {"Pings", {"120", "80", "+50 %"}},
      {"Back within a minute", {"40 %", "30 %", "+10 points"}},
      {"Lift", {"4.0×", "2.0×", "×2.0"}},
      {"Busy", {"5h0m", "6h0m", "-1h0m"}},
      {"Idle", {"3h0m", "3h0m", "same"}},
      {"ci_run", {"1h0m", {}, "+1h0m"}},
      {"unclassified", {"2h0m", "3h0m", "-1h0m"}},
      {"Not running", {{}, {}, {}}},
  };
  EXPECT_EQ(table.rows, want);
}

}  // namespace
}  // namespace kelto

/*
 * Pins the exact English that figures are put into: labels for one day and for a span of days, the
 * share answered, the summary of a span, what the history covers and how young it is, and the
 * split of idle time into classes. Label and summary tests run a table of cases through one
 * function, with SCOPED_TRACE telling which case failed. The tests of covered_words, table_days
 * and idle_parts change one Figures step by step instead, so each check there depends on the lines
 * before it.
 */
#include "history/figure_words.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "figures_sample.hpp"
#include "time_units.hpp"

namespace kelto {
namespace {

// Fills only the ping counts and the returns; busy, idle and class times keep their defaults for a
// test to set. The numbers are not checked against each other: the summary case passes 12 answered
// with four returns.
Totals pinged(std::uint64_t pings, std::uint64_t answered,
              std::vector<std::uint64_t> returns = {}) {
  Totals totals;
  totals.pings = pings;
  totals.answered = answered;
  totals.return_ms = std::move(returns);
  return totals;
}

TEST(DayLabel, NamesTheWeekdayDayAndMonth) {
  // Plain views rather than LocalDay values: GCC 12 at -O3 misreads a
  // table of strings as used before it is set.
  struct Case {
    std::string_view date;
    // Counts from Sunday as 0: 2027-01-03 with 0 gives Sun.
    unsigned weekday;
    bool with_year;
    std::string_view want;
  };
  const Case cases[] = {
      {"2026-12-14", 1, false, "Mon 14 Dec"},
      {"2026-12-14", 1, true, "Mon 14 Dec 2026"},
      {"2027-01-03", 0, false, "Sun 3 Jan"},
      {"2026-03-29", 0, false, "Sun 29 Mar"},
      // Not a date this reads: shown as it is, never cut or guessed.
      {"2026-13-01", 2, false, "2026-13-01"},
      {"2026-00-10", 2, false, "2026-00-10"},
      {"2026/12/14", 2, false, "2026/12/14"},
      {"today", 2, true, "today"},
      {"", 2, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    // The date is copied from the view into a string for LocalDay. The two zeros are the day's
    // start and end, which the label does not need.
    EXPECT_EQ(day_label(LocalDay{std::string(c.date), c.weekday, 0, 0}, c.with_year), c.want);
  }
  // The parts the labels are made of, for the labels that show only some.
  EXPECT_EQ(day_parts(LocalDay{"2027-01-03", 0, 0, 0}), (DayParts{"Sun", 3, "Jan", 2027}));
  // Month 13 has the right shape but no name, and the x in 20x6 is no digit. Either way there are
  // no parts at all, rather than the ones that could be read.
  EXPECT_EQ(day_parts(LocalDay{"2026-13-01", 2, 0, 0}), std::nullopt);
  EXPECT_EQ(day_parts(LocalDay{"20x6-12-14", 2, 0, 0}), std::nullopt);
}

TEST(DaysLabel, NamesTheFirstAndLastDayAsBrieflyAsTheyAllow) {
  // Gives every date weekday 1, whatever day it really is; the expected labels show no weekday, so
  // it does not matter here.
  const auto day = [](std::string date) { return LocalDay{std::move(date), 1, 0, 0}; };
  struct Case {
    std::string first;
    std::string last;
    std::string want;
  };
  // The month is written once when both days share it, and years appear only when they differ. A
  // span of one day collapses to a single label. When one end cannot be read, both are shown raw,
  // so 2026-12-07 stays unformatted beside later.
  const Case cases[] = {
      {"2026-12-07", "2026-12-13", "7–13 Dec"},
      {"2026-11-30", "2026-12-06", "30 Nov – 6 Dec"},
      {"2026-12-28", "2027-01-03", "28 Dec 2026 – 3 Jan 2027"},
      {"2026-12-15", "2026-12-15", "15 Dec"},
      {"today", "today", "today"},
      {"2026-12-07", "later", "2026-12-07 – later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(days_label(day(c.first), day(c.last)), c.want);
  }
}

TEST(ShareWords, RoundsToWholePercentWithoutClaimingAllOrNone) {
  struct Case {
    std::uint64_t pings;
    std::uint64_t answered;
    std::optional<std::string> want;
  };
  // No pings gives nullopt, as there is nothing to take a share of, while pings without an answer
  // give 0 %. In between it is the nearest whole percent: 12 of 31 is 38.7, so 39 %.
  const Case cases[] =
      {
          {0, 0, std::nullopt}, {31, 12, "39 %"},   {3, 1, "33 %"},
          {3, 2, "67 %"},       {8, 4, "50 %"},     {5, 0, "0 %"},
          {5, 5, "100 %"},      {200, 199, "99 %"},  // 99.5 rounds to 100, but one went unanswered
          {300, 1, "1 %"},                           // 0.33 rounds to 0, but one was answered
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.answered << " of " << c.pings);
    EXPECT_EQ(share_words(pinged(c.pings, c.answered)), c.want);
  }
}

TEST(SummaryLine, SaysWhatASpanCameTo) {
  // The two middle returns of the four are both 4m10s, so the median is the same whether one is
  // picked or the two are averaged.
  Totals full =
      pinged(31, 12, {MINUTE_MS, 4 * MINUTE_MS + 10'000, 4 * MINUTE_MS + 10'000, 9 * MINUTE_MS});
  full.busy_ms = 20 * HOUR_MS;
  full.idle_ms = 6 * HOUR_MS;
  full.class_ms = {{"ci_run", 2 * HOUR_MS}};
  Totals unfiled = pinged(1, 0);
  unfiled.busy_ms = 30 * MINUTE_MS;
  // Reads as 1m, with 30 s cut off, while a median return keeps its seconds, as in 4m10s.
  unfiled.idle_ms = 90'000;
  Totals busy_only;
  busy_only.busy_ms = 45'000;
  // A month of a busy agent: days and hours rather than hundreds of hours.
  Totals month = pinged(6830, 3318, {72'000});
  // 159h11m is 6 days, 15 hours and 11 minutes, shown as 6d 15h. The idle time below is 22d 18h
  // and 54 minutes, and those are dropped, not rounded up to 19h. The 20h0m of the first case
  // stays in hours.
  month.busy_ms = 159 * HOUR_MS + 11 * MINUTE_MS;
  month.idle_ms = 546 * HOUR_MS + 54 * MINUTE_MS;
  month.class_ms = {{"ci_run", 151 * HOUR_MS + 8 * MINUTE_MS}};
  struct Case {
    const char* name;
    Totals totals;
    std::string want;
  };
  const Case cases[] = {
      {"pinged and filed", full,
       "31 pings, 12 answered (39 %), median 4m10s to return; busy 20h0m, idle 6h0m, 2h0m of "
       "it filed under classes."},
      {"one ping unanswered", unfiled,
       "1 ping, none answered; busy 30m, idle 1m, none of it filed under classes."},
      {"never idle", busy_only, "no pings; busy 45s, never idle."},
      {"nothing", Totals{}, "no pings; busy 0s, never idle."},
      {"a busy month", month,
       "6830 pings, 3318 answered (49 %), median 1m12s to return; busy 6d 15h, idle 22d 18h, "
       "6d 7h of it filed under classes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary_line(c.totals), c.want);
  }
}

TEST(CoveredWords, NamesTheDaysAndWhenTheHistoryBegan) {
  Figures figures;
  EXPECT_EQ(covered_words(figures), "");
  // Days on a small scale of 1000 ms each, the end of one being the start of the next, so that
  // first_ms can be put before, inside or on the edge of a day.
  figures.days = {{{"2026-12-30", 3, 1000, 2000}, {}},
                  {{"2026-12-31", 4, 2000, 3000}, {}},
                  {{"2027-01-01", 5, 3000, 4000}, {}}};
  figures.first_ms = 500;
  EXPECT_EQ(covered_words(figures), "The last 3 days: Wed 30 Dec 2026 to Fri 1 Jan 2027.");
  // On the first day the history's start explains nothing.
  figures.first_ms = 1500;
  EXPECT_EQ(covered_words(figures), "The last 3 days: Wed 30 Dec 2026 to Fri 1 Jan 2027.");
  // 2000 is the first instant of the second day, not the last of the first. So 30 Dec lies wholly
  // before the history, and the note appears.
  figures.first_ms = 2000;
  EXPECT_EQ(covered_words(figures),
            "The last 3 days: Wed 30 Dec 2026 to Fri 1 Jan 2027 (history kept since Thu 31 "
            "Dec).");
  figures.days.erase(figures.days.begin());
  figures.first_ms.reset();
  EXPECT_EQ(covered_words(figures), "The last 2 days: Thu 31 Dec 2026 to Fri 1 Jan 2027.");
  // --days 1: one day, not "the last 1 days".
  figures.days.erase(figures.days.begin());
  EXPECT_EQ(covered_words(figures), "Today: Fri 1 Jan 2027.");
  // Inside the one day left, which is also the first day shown, so there is still no note.
  figures.first_ms = 3500;
  EXPECT_EQ(covered_words(figures), "Today: Fri 1 Jan 2027.");
}

TEST(EarlyWords, SayOnlyOfAHistoryLessThanADayOldThatItIsYoung) {
  // Serves as now in each case; the starts are given as distances from it.
  constexpr std::uint64_t MIDNIGHT = 1'797'292'800'000;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> first_ms;
    std::optional<std::string> want;
  };
  // The limit is exclusive: at DAY_MS nothing is said, and one millisecond less still reads
  // 23h59m, cut off rather than rounded up to a day. An age of 0 counts as young, but a start
  // after now does not; the times are unsigned, so a negative difference could not show that.
  const Case cases[] = {
      {"no history", std::nullopt, std::nullopt},
      {"begun just now", MIDNIGHT,
       "Little history yet: kelto began keeping it 0s ago. The days fill in as it paces the "
       "agent."},
      {"begun 14s ago", MIDNIGHT - 14'000,
       "Little history yet: kelto began keeping it 14s ago. The days fill in as it paces the "
       "agent."},
      {"a millisecond short of a day", MIDNIGHT - DAY_MS + 1,
       "Little history yet: kelto began keeping it 23h59m ago. The days fill in as it paces the "
       "agent."},
      {"a day old", MIDNIGHT - DAY_MS, std::nullopt},
      {"a month old", MIDNIGHT - 30 * DAY_MS, std::nullopt},
      // The clock was set back since: nothing to say how old it is.
      {"begun after now", MIDNIGHT + 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Figures figures;
    figures.now_ms = MIDNIGHT;
    figures.first_ms = c.first_ms;
    EXPECT_EQ(early_words(figures), c.want);
  }
}

TEST(TableDays, LeaveOutTheDaysBeforeTheHistoryBegan) {
  Figures figures;
  figures.days = {{{"2026-12-30", 3, 1000, 2000}, {}},
                  {{"2026-12-31", 4, 2000, 3000}, {}},
                  {{"2027-01-01", 5, 3000, 4000}, {}}};
  // Captures figures by reference and calls table_days anew each time, so it sees the first_ms set
  // just before. front() needs at least one day left.
  const auto first_date = [&] { return table_days(figures).front().day.date; };
  EXPECT_EQ(table_days(figures).size(), 3u);  // no event at all
  figures.first_ms = 500;
  EXPECT_EQ(table_days(figures).size(), 3u);
  // The last millisecond of 30 Dec: the day in which the history began is kept.
  figures.first_ms = 1999;
  EXPECT_EQ(first_date(), "2026-12-30");
  figures.first_ms = 2000;
  EXPECT_EQ(table_days(figures).size(), 2u);
  EXPECT_EQ(first_date(), "2026-12-31");
  // Even with a start in the last millisecond of the last day, that day stays.
  figures.first_ms = 3999;
  EXPECT_EQ(table_days(figures).size(), 1u);
}

// Gives class_0 up to class_<count - 1> in order, so a shorter list is the beginning of a longer
// one: class_names(5) is what must stay named of class_names(7).
std::vector<std::string> class_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(fmt::format("class_{}", i));
  return names;
}

TEST(IdleParts, NamesAFewClassesAndFoldsTheRest) {
  Figures figures;
  figures.classes = class_names(6);
  // A sixth class is named rather than called "other classes" alone.
  EXPECT_EQ(idle_parts(figures), (IdleParts{class_names(6), false}));
  // With seven, five keep their names and the flag stands for the other two. Six and seven classes
  // thus both give six parts before unclassified.
  figures.classes = class_names(7);
  EXPECT_EQ(idle_parts(figures), (IdleParts{class_names(5), true}));
  EXPECT_EQ(idle_part_names(idle_parts(figures)),
            (std::vector<std::string>{"class_0", "class_1", "class_2", "class_3", "class_4",
                                      "other classes", "unclassified"}));
  // The last 30 days reach before the days shown, with a class of their own.
  figures.classes = {"ci_run"};
  // deploy has time in the last 30 days but is not in classes, so its time needs the part for
  // other classes although just one class is named.
  figures.last_30.class_ms = {{"ci_run", 10}, {"deploy", 5}};
  EXPECT_EQ(idle_parts(figures), (IdleParts{{"ci_run"}, true}));
  figures.last_30.class_ms = {{"ci_run", 10}};
  EXPECT_EQ(idle_parts(figures), (IdleParts{{"ci_run"}, false}));
  EXPECT_EQ(idle_part_names(idle_parts(figures)),
            (std::vector<std::string>{"ci_run", "unclassified"}));
}

TEST(IdleSplit, GivesEachPartItsTimeInOrder) {
  Totals totals;
  totals.class_ms = {{"a", 100}, {"b", 40}, {"c", 7}, {"d", 3}};
  totals.idle_ms = 200;
  // Follows the order of the names asked for, not the map's: b 40, a 100, then c and d together as
  // 7 + 3 = 10, and last the idle time that no class holds, 200 - 150 = 50.
  EXPECT_EQ(idle_split({{"b", "a"}, true}, totals), (std::vector<std::uint64_t>{40, 100, 10, 50}));
  // A named class without time in this span reads 0.
  EXPECT_EQ(idle_split({{"z", "a", "b", "c", "d"}, false}, totals),
            (std::vector<std::uint64_t>{0, 100, 40, 7, 3, 50}));
  // The unclassified part is there even with no classes and no idle time.
  EXPECT_EQ(idle_split({{}, false}, Totals{}), (std::vector<std::uint64_t>{0}));
}

}  // namespace
}  // namespace kelto

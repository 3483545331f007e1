#include "history/figures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

namespace kelto {
namespace {

constexpr std::uint64_t MIN = 60000;
constexpr std::uint64_t HOUR = 60 * MIN;
constexpr std::uint64_t DAY = 24 * HOUR;
// Monday 2026-12-14 00:00 UTC.
constexpr std::uint64_t MONDAY = 1797206400000;

// Local days of 24 hours from UTC midnight, but for one of 23 hours (the
// clocks go forward) ending at `short_day_end`, after which days start an
// hour early.
Calendar test_calendar(std::optional<std::uint64_t> short_day_end = std::nullopt) {
  return [short_day_end](std::uint64_t t) {
    const std::uint64_t shift = short_day_end && t >= *short_day_end ? HOUR : 0;
    const std::uint64_t start = (t + shift) / DAY * DAY - shift;
    std::uint64_t end = start + DAY;
    if (short_day_end && start < *short_day_end && end > *short_day_end) end = *short_day_end;
    const std::chrono::sys_days days{std::chrono::days{(start + shift) / DAY}};
    const std::chrono::year_month_day date{days};
    const std::string text =
        fmt::format("{}-{:02}-{:02}", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return LocalDay{text, std::chrono::weekday{days}.c_encoding(), start, end};
  };
}

// An instant on Monday, or `days` later, at hh:mm.
std::uint64_t at(unsigned hh, unsigned mm, std::int64_t days = 0) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(MONDAY) +
                                    days * static_cast<std::int64_t>(DAY)) +
         hh * HOUR + mm * MIN;
}

const DayFigures& day_of(const Figures& figures, std::string_view date) {
  for (const DayFigures& day : figures.days) {
    if (day.day.date == date) return day;
  }
  static const DayFigures none{};
  ADD_FAILURE() << "no day " << date;
  return none;
}

TEST(Figures, CountPingsAnsweredOnlyWhenWorkResumedBeforeTheNextPing) {
  const std::vector<HistoryEvent> events = {
      Started{at(8, 0), KELTO_PROJECT_VERSION, "ada"},
      PingSent{at(10, 1), 1},
      PingSent{at(10, 3), 2},
      StretchEnded{at(10, 0), at(10, 5), true},  // the second ping answered, after 2m
      PingSent{at(11, 1), 1},
      StretchEnded{at(11, 0), at(11, 30), true},  // answered after 29m
      PingSent{at(12, 1), 1},
      StretchEnded{at(12, 0), at(12, 40), false},  // its return went unseen
      StretchEnded{at(13, 0), at(13, 1), true},    // no ping
  };
  const Figures figures = compute_figures(events, at(23, 0), test_calendar());
  Totals want;
  want.busy_ms = 2 * HOUR + 55 * MIN + 30 * MIN;  // 8:00-10:00, 10:05-11:00, 11:30-12:00
  want.idle_ms = 5 * MIN + 30 * MIN + 40 * MIN + 1 * MIN;
  want.unclassified_ms = want.idle_ms;
  want.stretches = 4;
  want.longest_ms = 40 * MIN;
  want.pings = 4;
  want.answered = 2;
  want.return_ms = {2 * MIN, 29 * MIN};
  EXPECT_EQ(day_of(figures, "2026-12-14").totals, want);
  EXPECT_EQ(share_answered(want), 0.5);
  EXPECT_EQ(want.median_return_ms(), 2 * MIN);
  EXPECT_EQ(want.p90_return_ms(), 29 * MIN);
  EXPECT_EQ(figures.last_7, want);
  EXPECT_EQ(figures.last_30, want);
}

TEST(Figures, SplitAStretchAcrossMidnightAndCountItOnTheDayItEnded) {
  const std::vector<HistoryEvent> events = {
      PingSent{at(23, 1), 1},
      StretchEnded{at(23, 0), at(1, 30, 1), true},
  };
  const Figures figures = compute_figures(events, at(12, 0, 1), test_calendar());
  const Totals& monday = day_of(figures, "2026-12-14").totals;
  const Totals& tuesday = day_of(figures, "2026-12-15").totals;
  EXPECT_EQ(monday.idle_ms, HOUR);
  EXPECT_EQ(monday.stretches, 0u);
  EXPECT_EQ(monday.pings, 1u);
  EXPECT_EQ(monday.answered, 1u);  // on the day of the ping
  EXPECT_EQ(tuesday.idle_ms, 90 * MIN);
  EXPECT_EQ(tuesday.stretches, 1u);
  EXPECT_EQ(tuesday.longest_ms, 150 * MIN);
  EXPECT_EQ(figures.last_7.idle_ms, 150 * MIN);
  ASSERT_EQ(figures.timeline.size(), TIMELINE_DAYS);
  EXPECT_EQ(figures.timeline[5].spans,
            (std::vector<Span>{{SpanKind::Idle, at(23, 0), at(0, 0, 1)}}));
  // Read from the file alone, nothing says how long the work after it went on.
  EXPECT_EQ(figures.timeline[6].spans,
            (std::vector<Span>{{SpanKind::Idle, at(0, 0, 1), at(1, 30, 1)}}));
}

TEST(Figures, FileUnderAClassTheIdleTimeOfTheSpanItsFoldMeasured) {
  struct Case {
    const char* name;
    std::vector<HistoryEvent> events;
    std::map<std::string, std::uint64_t> class_ms;
    std::uint64_t unclassified_ms;
  };
  const Case cases[] = {
      {"a classify of the stretch just reported",
       {StretchEnded{at(10, 0), at(10, 30), true},
        Folded{at(10, 31), "ci_run", 20 * 60, at(10, 30), FiledBy::Agent}},
       {{"ci_run", 20 * MIN}},
       10 * MIN},
      {"a classify of an earlier checkpoint, filed after a later stretch",
       {StretchEnded{at(10, 0), at(10, 30), true}, StretchEnded{at(14, 0), at(15, 0), true},
        Folded{at(16, 0), "peer_wait", 30 * 60, at(10, 30), FiledBy::Owner}},
       {{"peer_wait", 30 * MIN}},
       60 * MIN},
      {"a checkpoint whose span holds busy time keeps only the idle time",
       {StretchEnded{at(9, 0), at(9, 20), true}, StretchEnded{at(10, 0), at(10, 30), true},
        Folded{at(11, 0), "human", 2 * 3600, at(10, 30), FiledBy::Owner}},
       {{"human", 20 * MIN + 30 * MIN}},
       0},
      {"a fold into a stretch the history never saw files nothing",
       {StretchEnded{at(10, 0), at(10, 30), true},
        Folded{at(12, 0), "ci_run", 600, at(11, 50), FiledBy::Agent}},
       {},
       30 * MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures figures = compute_figures(c.events, at(23, 0), test_calendar());
    const Totals& monday = day_of(figures, "2026-12-14").totals;
    EXPECT_EQ(monday.class_ms, c.class_ms);
    EXPECT_EQ(monday.unclassified_ms, c.unclassified_ms);
  }
}

TEST(Figures, ARestartMidStretchKeepsTheStretchWholeAndItsEarlierPing) {
  const std::vector<HistoryEvent> events = {
      Started{at(8, 0), KELTO_PROJECT_VERSION, "ada"},
      StretchEnded{at(8, 30), at(9, 0), true},
      PingSent{at(10, 1), 1},
      Stopped{at(10, 5)},
      Started{at(10, 10), KELTO_PROJECT_VERSION, "ada"},  // the host says: idle since 10:00
      StretchEnded{at(10, 0), at(10, 20), true},
  };
  const Figures figures = compute_figures(events, at(23, 0), test_calendar());
  const Totals& monday = day_of(figures, "2026-12-14").totals;
  EXPECT_EQ(monday.idle_ms, 50 * MIN);
  EXPECT_EQ(monday.busy_ms, 30 * MIN + 60 * MIN);  // 8:00-8:30, 9:00-10:00
  EXPECT_EQ(monday.pings, 1u);
  EXPECT_EQ(monday.answered, 1u);
  EXPECT_EQ(monday.return_ms, (std::vector<std::uint64_t>{19 * MIN}));
}

TEST(Figures, ADayTheClocksGoForwardHasTwentyThreeHours) {
  // Tuesday has 23 hours: its midnight to Wednesday's is 23 hours.
  const Calendar calendar = test_calendar(at(23, 0, 1));
  const std::vector<HistoryEvent> events = {StretchEnded{at(12, 0), at(12, 0, 2), true}};
  const Figures figures = compute_figures(events, at(22, 0, 2), calendar);
  EXPECT_EQ(day_of(figures, "2026-12-15").day.end_ms - day_of(figures, "2026-12-15").day.start_ms,
            23 * HOUR);
  EXPECT_EQ(day_of(figures, "2026-12-14").totals.idle_ms, 12 * HOUR);
  EXPECT_EQ(day_of(figures, "2026-12-15").totals.idle_ms, 23 * HOUR);
  EXPECT_EQ(day_of(figures, "2026-12-16").totals.idle_ms, 13 * HOUR);  // from its 23:00 UTC start
  EXPECT_EQ(figures.last_7.idle_ms, 48 * HOUR);
}

TEST(Figures, ShadeThePausesAndDelaysOfAStretchUntilTheNextReplacesThem) {
  const std::vector<HistoryEvent> events = {
      Delayed{at(9, 50), 30, FiledBy::Agent},  // set while busy: held for the next stretch
      PingSent{at(10, 31), 0},
      Paused{at(10, 40), FiledBy::Owner},
      StretchEnded{at(10, 0), at(11, 0), true},
  };
  const Figures figures = compute_figures(events, at(12, 0), test_calendar());
  const DayTimeline& today = figures.timeline.back();
  EXPECT_EQ(today.spans, (std::vector<Span>{{SpanKind::Idle, at(10, 0), at(11, 0)},
                                            {SpanKind::Delayed, at(10, 0), at(10, 30)},
                                            {SpanKind::Paused, at(10, 40), at(11, 0)}}));
  EXPECT_EQ(today.marks, (std::vector<Mark>{{MarkKind::Ping, at(10, 31), true},
                                            {MarkKind::Return, at(11, 0), true}}));
}

TEST(Figures, ARunningResidentAddsTheStretchStillOpen) {
  const std::vector<HistoryEvent> events = {
      StretchEnded{at(9, 0), at(9, 30), true},
      PingSent{at(11, 1), 1},
  };
  const Figures live =
      compute_figures(events, at(11, 30), test_calendar(), 30, LiveView{at(11, 0), true});
  const Totals& monday = day_of(live, "2026-12-14").totals;
  EXPECT_EQ(monday.busy_ms, 90 * MIN);
  EXPECT_EQ(monday.idle_ms, 30 * MIN + 30 * MIN);
  EXPECT_EQ(monday.stretches, 1u);  // the open one has not ended
  EXPECT_EQ(monday.answered, 0u);
  EXPECT_EQ(live.timeline.back().marks, (std::vector<Mark>{{MarkKind::Return, at(9, 30), false},
                                                           {MarkKind::Ping, at(11, 1), false}}));
  // Read from the file alone, the work since the last return ended a minute
  // before the first ping of the stretch still open, at the latest.
  const Figures offline = compute_figures(events, at(11, 30), test_calendar());
  EXPECT_EQ(day_of(offline, "2026-12-14").totals.busy_ms, 90 * MIN);
}

TEST(Figures, CoverTheDaysAskedAndCountOnlyThoseForTheWindows) {
  const std::vector<HistoryEvent> events = {
      StretchEnded{at(10, 0, -40), at(11, 0, -40), true},  // older than 30 days
      StretchEnded{at(10, 0, -20), at(11, 0, -20), true},
      StretchEnded{at(10, 0, -3), at(10, 30, -3), true},
      Folded{at(11, 0, -3), "ci_run", 1800, at(10, 30, -3), FiledBy::Agent},
  };
  const Figures figures = compute_figures(events, at(12, 0), test_calendar(), 10);
  ASSERT_EQ(figures.days.size(), 10u);
  EXPECT_EQ(figures.days.back().day.date, "2026-12-14");
  EXPECT_EQ(figures.days.back().day.weekday, 1u);
  EXPECT_EQ(figures.days.front().day.date, "2026-12-05");
  EXPECT_EQ(figures.last_7.idle_ms, 30 * MIN);
  EXPECT_EQ(figures.last_30.idle_ms, 90 * MIN);
  EXPECT_EQ(figures.classes, (std::vector<std::string>{"ci_run"}));
  EXPECT_EQ(figures.events, 4u);
  EXPECT_EQ(figures.first_ms, at(11, 0, -40));
}

TEST(Figures, AnEmptyHistoryGivesEmptyDays) {
  const Figures figures = compute_figures({}, at(12, 0), test_calendar());
  EXPECT_EQ(figures.events, 0u);
  EXPECT_EQ(figures.days.size(), 30u);
  EXPECT_EQ(figures.last_30, Totals{});
  EXPECT_EQ(share_answered(figures.last_30), std::nullopt);
  EXPECT_EQ(figures.last_30.median_return_ms(), std::nullopt);
}

TEST(Totals, TakeNearestRankPercentilesOfObservedValues) {
  struct Case {
    std::vector<std::uint64_t> returns;
    std::uint64_t median;
    std::uint64_t p90;
  };
  const Case cases[] = {
      {{7}, 7, 7},
      {{1, 2}, 1, 2},
      {{1, 2, 3}, 2, 3},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5, 9},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6, 10},
  };
  for (const Case& c : cases) {
    Totals totals;
    totals.return_ms = c.returns;
    SCOPED_TRACE(c.returns.size());
    EXPECT_EQ(totals.median_return_ms(), c.median);
    EXPECT_EQ(totals.p90_return_ms(), c.p90);
  }
}

}  // namespace
}  // namespace kelto

/*
 * Feeds hand-written event lists to compute_figures with a fixed `now` and a UTC calendar, and
 * compares what comes back with sums worked out by hand; one test checks the percentiles of a
 * Totals directly. The instants are built on MONDAY through at() and at_s(), and day_of() and
 * step() pick the day or the ping step to look at. A StretchEnded carries both ends of an idle
 * stretch and is listed after the pings sent during it, so a list follows the order of writing,
 * not of the stretches' starts. Passing a LiveView adds what a running resident knows; without one
 * the figures rest on the events alone. Tables of cases run under SCOPED_TRACE, so a failure names
 * its row.
 */
#include "history/figures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "history_fixture.hpp"
#include "time_units.hpp"

namespace kelto {
namespace {

// Monday 2026-12-14 00:00 UTC.
constexpr std::uint64_t MONDAY = 1797206400000;

// An instant on Monday, or `days` later, at hh:mm.
std::uint64_t at(unsigned hh, unsigned mm, std::int64_t days = 0) {
  // The day offset is worked out in signed arithmetic, so `days` may be negative: at(10, 0, -3) is
  // 10:00 on 2026-12-11. Days are a fixed DAY_MS long here, whatever the calendar handed to
  // compute_figures says.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(MONDAY) +
                                    days * static_cast<std::int64_t>(DAY_MS)) +
         hh * HOUR_MS + mm * MINUTE_MS;
}

// The reference points into `figures`, which must outlive it: keep the Figures in a local and
// don't pass a temporary.
const DayFigures& day_of(const Figures& figures, std::string_view date) {
  for (const DayFigures& day : figures.days) {
    if (day.day.date == date) return day;
  }
  // Static, so that the reference is still valid after the return. ADD_FAILURE doesn't end the
  // test, so the caller's comparisons go on against these empty figures.
  static const DayFigures none{};
  ADD_FAILURE() << "no day " << date;
  return none;
}

// A ping counts as answered when the stretch ends with a seen return before another ping goes out.
// At 10:01 the first ping is followed by the second at 10:03, so the return at 10:05 answers the
// second alone, 2 minutes after it. The stretch from 12:00 ends with `false`, so its ping stays
// unanswered. That leaves 2 answers for 4 pings.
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
  const Figures figures = compute_figures(events, at(23, 0), testing_util::utc_calendar());
  // The comparison below takes in the whole struct, so a field not set here is expected to keep
  // its default. A new field in Totals that these events fill must be added here too.
  Totals want;
  // The 20 minutes from 12:40 to 13:00 are missing on purpose: the return at 12:40 went unseen, so
  // nothing says that work went on. The time after 13:01 is left out as well, since no later event
  // vouches for it.
  want.busy_ms =
      2 * HOUR_MS + 55 * MINUTE_MS + 30 * MINUTE_MS;  // 8:00-10:00, 10:05-11:00, 11:30-12:00
  // An unseen return still leaves the stretch idle up to its end: 5 + 30 + 40 + 1 = 76 minutes.
  want.idle_ms = 5 * MINUTE_MS + 30 * MINUTE_MS + 40 * MINUTE_MS + 1 * MINUTE_MS;
  want.length_ms = 23 * HOUR_MS;  // until now
  want.stretches = 4;
  want.longest_ms = 40 * MINUTE_MS;
  want.pings = 4;
  want.answered = 2;
  want.return_ms = {2 * MINUTE_MS, 29 * MINUTE_MS};
  // None of them had a return within a minute. The windows of the baseline:
  // 30 s before each first ping and a minute after it, a minute before and
  // after the second; the stretch with no ping ended 30 s into its window.
  auto& first = want.steps[static_cast<std::size_t>(PingStep::First)];
  first.pings = 3;
  first.before_ms = 4 * 30'000;
  // The stretch from 13:00 ended at 13:01, the very end of its window from 13:00:30, and that
  // still counts as a return inside it.
  first.before_returns = 1;
  first.after_ms = 3 * MINUTE_MS;
  // These are the minutes from 10:02 to 10:03 and from 10:03 to 10:04; the return at 10:05 falls
  // after both. The stretches from 11:00 and 12:00 ran past the time of a second ping but got
  // none, and add nothing here.
  auto& second = want.steps[static_cast<std::size_t>(PingStep::Second)];
  second.pings = 1;
  second.before_ms = MINUTE_MS;
  second.after_ms = MINUTE_MS;
  EXPECT_EQ(day_of(figures, "2026-12-14").totals, want);
  EXPECT_EQ(want.median_return_ms(), 2 * MINUTE_MS);
  EXPECT_EQ(want.p90_return_ms(), 29 * MINUTE_MS);
  // The windows take in today and end at `now`, so seven days are six whole ones and the 23 hours
  // of Monday so far. All events fall on Monday, so the length is all that changes from the day's
  // totals.
  want.length_ms = 6 * DAY_MS + 23 * HOUR_MS;
  EXPECT_EQ(figures.last_7, want);
  want.length_ms = 29 * DAY_MS + 23 * HOUR_MS;
  EXPECT_EQ(figures.last_30, want);
}

// Idle time is cut at midnight: 60 minutes go to Monday and 90 to Tuesday. The length of the
// stretch is not cut: Tuesday's longest is the whole 150 minutes, more than its own idle time, so
// longest_ms may exceed idle_ms on a day. The ping and its answer stay with Monday, although the
// return came on Tuesday.
TEST(Figures, SplitAStretchAcrossMidnightAndCountItOnTheDayItEnded) {
  const std::vector<HistoryEvent> events = {
      PingSent{at(23, 1), 1},
      StretchEnded{at(23, 0), at(1, 30, 1), true},
  };
  const Figures figures = compute_figures(events, at(12, 0, 1), testing_util::utc_calendar());
  const Totals& monday = day_of(figures, "2026-12-14").totals;
  const Totals& tuesday = day_of(figures, "2026-12-15").totals;
  EXPECT_EQ(monday.idle_ms, HOUR_MS);
  EXPECT_EQ(monday.stretches, 0u);
  EXPECT_EQ(monday.pings, 1u);
  EXPECT_EQ(monday.answered, 1u);  // on the day of the ping
  EXPECT_EQ(tuesday.idle_ms, 90 * MINUTE_MS);
  EXPECT_EQ(tuesday.stretches, 1u);
  EXPECT_EQ(tuesday.longest_ms, 150 * MINUTE_MS);
  EXPECT_EQ(figures.last_7.idle_ms, 150 * MINUTE_MS);
  // An ASSERT, as the lines below index into the timeline. Its last entry is the day of `now`, so
  // with `now` on Tuesday entry 6 is Tuesday and entry 5 is Monday.
  ASSERT_EQ(figures.timeline.size(), TIMELINE_DAYS);
  EXPECT_EQ(figures.timeline[5].spans,
            (std::vector<Span>{{SpanKind::Idle, at(23, 0), at(0, 0, 1)}}));
  // Read from the file alone, nothing says how long the work after it went on.
  EXPECT_EQ(figures.timeline[6].spans,
            (std::vector<Span>{{SpanKind::Idle, at(0, 0, 1), at(1, 30, 1)}}));
}

// A fold's span is its seconds counted back from the checkpoint instant, not from the time of
// filing. In the first case 20 minutes back from 10:30 cover 10:10 to 10:30, which leaves 10 of
// the 30 idle minutes unclassified. In the third, two hours back from 10:30 reach 8:30 and hold
// two stretches: 20 + 30 idle minutes are filed and the busy time between them is dropped.
TEST(Figures, FileUnderAClassTheIdleTimeOfTheSpanItsFoldMeasured) {
  struct Case {
    const char* name;
    std::vector<HistoryEvent> events;
    std::map<std::string, std::uint64_t> class_ms;
    // In each row this and class_ms add up to the idle time of the stretches listed.
    std::uint64_t unclassified_ms;
  };
  const Case cases[] = {
      {"a classify of the stretch just reported",
       {StretchEnded{at(10, 0), at(10, 30), true},
        Folded{at(10, 31), "ci_run", 20 * 60, at(10, 30), FiledBy::Agent}},
       {{"ci_run", 20 * MINUTE_MS}},
       10 * MINUTE_MS},
      {"a classify of an earlier checkpoint, filed after a later stretch",
       {StretchEnded{at(10, 0), at(10, 30), true}, StretchEnded{at(14, 0), at(15, 0), true},
        Folded{at(16, 0), "peer_wait", 30 * 60, at(10, 30), FiledBy::Owner}},
       {{"peer_wait", 30 * MINUTE_MS}},
       60 * MINUTE_MS},
      {"a checkpoint whose span holds busy time keeps only the idle time",
       {StretchEnded{at(9, 0), at(9, 20), true}, StretchEnded{at(10, 0), at(10, 30), true},
        Folded{at(11, 0), "human", 2 * 3600, at(10, 30), FiledBy::Owner}},
       {{"human", 20 * MINUTE_MS + 30 * MINUTE_MS}},
       0},
      {"a fold into a stretch the history never saw files nothing",
       {StretchEnded{at(10, 0), at(10, 30), true},
        Folded{at(12, 0), "ci_run", 600, at(11, 50), FiledBy::Agent}},
       {},
       30 * MINUTE_MS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures figures = compute_figures(c.events, at(23, 0), testing_util::utc_calendar());
    const Totals& monday = day_of(figures, "2026-12-14").totals;
    EXPECT_EQ(monday.class_ms, c.class_ms);
    EXPECT_EQ(monday.unclassified_ms(), c.unclassified_ms);
  }
}

// The last StretchEnded reports 10:00 as its start, so the stretch spans the restart: its 20
// minutes are idle in full, including the 5 when kelto was down, and give 50 with the morning's
// 30. The ping from before the stop still belongs to it and is answered at 10:20, 19 minutes after
// it was sent.
TEST(Figures, ARestartMidStretchKeepsTheStretchWholeAndItsEarlierPing) {
  const std::vector<HistoryEvent> events = {
      Started{at(8, 0), KELTO_PROJECT_VERSION, "ada"},
      StretchEnded{at(8, 30), at(9, 0), true},
      PingSent{at(10, 1), 1},
      Stopped{at(10, 5)},
      Started{at(10, 10), KELTO_PROJECT_VERSION, "ada"},  // the host says: idle since 10:00
      StretchEnded{at(10, 0), at(10, 20), true},
  };
  const Figures figures = compute_figures(events, at(23, 0), testing_util::utc_calendar());
  const Totals& monday = day_of(figures, "2026-12-14").totals;
  EXPECT_EQ(monday.idle_ms, 50 * MINUTE_MS);
  EXPECT_EQ(monday.busy_ms, 30 * MINUTE_MS + 60 * MINUTE_MS);  // 8:00-8:30, 9:00-10:00
  EXPECT_EQ(monday.pings, 1u);
  EXPECT_EQ(monday.answered, 1u);
  EXPECT_EQ(monday.return_ms, (std::vector<std::uint64_t>{19 * MINUTE_MS}));
}

// Days are cut where the calendar puts midnight. Wednesday starts at 23:00 UTC on Tuesday, so the
// 48 hours split into 12 + 23 + 13. Cutting every 24 hours would give 12 + 24 + 12, with the same
// sum, which is why the days are checked one by one.
TEST(Figures, ADayTheClocksGoForwardHasTwentyThreeHours) {
  // Tuesday has 23 hours: its midnight to Wednesday's is 23 hours.
  const Calendar calendar = testing_util::utc_calendar(at(23, 0, 1));
  const std::vector<HistoryEvent> events = {StretchEnded{at(12, 0), at(12, 0, 2), true}};
  const Figures figures = compute_figures(events, at(22, 0, 2), calendar);
  EXPECT_EQ(day_of(figures, "2026-12-15").day.end_ms - day_of(figures, "2026-12-15").day.start_ms,
            23 * HOUR_MS);
  EXPECT_EQ(day_of(figures, "2026-12-14").totals.idle_ms, 12 * HOUR_MS);
  EXPECT_EQ(day_of(figures, "2026-12-15").totals.idle_ms, 23 * HOUR_MS);
  EXPECT_EQ(day_of(figures, "2026-12-16").totals.idle_ms,
            13 * HOUR_MS);  // from its 23:00 UTC start
  EXPECT_EQ(figures.last_7.idle_ms, 48 * HOUR_MS);
}

// A delay set while busy starts with the next stretch: its 30 minutes run from 10:00 to 10:30, not
// from 9:50. A pause has no length of its own and lasts here until the stretch ends at 11:00.
TEST(Figures, ShadeThePausesAndDelaysOfAStretchUntilTheNextReplacesThem) {
  const std::vector<HistoryEvent> events = {
      Delayed{at(9, 50), 30, FiledBy::Agent},  // set while busy: held for the next stretch
      PingSent{at(10, 31), 0},
      Paused{at(10, 40), FiledBy::Owner},
      StretchEnded{at(10, 0), at(11, 0), true},
  };
  const Figures figures = compute_figures(events, at(12, 0), testing_util::utc_calendar());
  const DayTimeline& today = figures.timeline.back();
  // The idle span stays whole and the delay and pause lie over it, so adding up the lengths of all
  // spans would count time twice.
  EXPECT_EQ(today.spans, (std::vector<Span>{{SpanKind::Idle, at(10, 0), at(11, 0)},
                                            {SpanKind::Delayed, at(10, 0), at(10, 30)},
                                            {SpanKind::Paused, at(10, 40), at(11, 0)}}));
  // The flag is true on both marks because the return at 11:00 answers the ping at 10:31. In the
  // test of the open stretch it is false on both: that return had no ping before it, and that ping
  // has no return yet.
  EXPECT_EQ(today.marks, (std::vector<Mark>{{MarkKind::Ping, at(10, 31), true},
                                            {MarkKind::Return, at(11, 0), true}}));
}

TEST(Figures, ARunningResidentAddsTheStretchStillOpen) {
  const std::vector<HistoryEvent> events = {
      StretchEnded{at(9, 0), at(9, 30), true},
      PingSent{at(11, 1), 1},
  };
  // No event says when the open stretch began; the LiveView supplies 11:00. That makes 9:30 to
  // 11:00 busy and 11:00 to `now` idle. The time before 9:00 counts as neither, as there is no
  // Started to vouch for it.
  const Figures live = compute_figures(events, at(11, 30), testing_util::utc_calendar(), 30,
                                       LiveView{at(11, 0), true});
  const Totals& monday = day_of(live, "2026-12-14").totals;
  EXPECT_EQ(monday.busy_ms, 90 * MINUTE_MS);
  EXPECT_EQ(monday.idle_ms, 30 * MINUTE_MS + 30 * MINUTE_MS);
  EXPECT_EQ(monday.stretches, 1u);  // the open one has not ended
  EXPECT_EQ(monday.answered, 0u);
  EXPECT_EQ(live.timeline.back().marks, (std::vector<Mark>{{MarkKind::Return, at(9, 30), false},
                                                           {MarkKind::Ping, at(11, 1), false}}));
  // Read from the file alone, the work since the last return ended a minute
  // before the first ping of the stretch still open, at the latest.
  const Figures offline = compute_figures(events, at(11, 30), testing_util::utc_calendar());
  EXPECT_EQ(day_of(offline, "2026-12-14").totals.busy_ms, 90 * MINUTE_MS);
}

// The 10 days asked for limit figures.days but not the windows: last_30 still takes in the hour
// from 20 days ago, 60 + 30 = 90 minutes. The stretch from 40 days ago is in no window, yet it
// counts in `events` and sets first_ms.
TEST(Figures, CoverTheDaysAskedAndCountOnlyThoseForTheWindows) {
  const std::vector<HistoryEvent> events = {
      StretchEnded{at(10, 0, -40), at(11, 0, -40), true},  // older than 30 days
      StretchEnded{at(10, 0, -20), at(11, 0, -20), true},
      StretchEnded{at(10, 0, -3), at(10, 30, -3), true},
      Folded{at(11, 0, -3), "ci_run", 1800, at(10, 30, -3), FiledBy::Agent},
  };
  const Figures figures = compute_figures(events, at(12, 0), testing_util::utc_calendar(), 10);
  ASSERT_EQ(figures.days.size(), 10u);
  EXPECT_EQ(figures.days.back().day.date, "2026-12-14");
  EXPECT_EQ(figures.days.back().day.weekday, 1u);
  EXPECT_EQ(figures.days.front().day.date, "2026-12-05");
  EXPECT_EQ(figures.last_7.idle_ms, 30 * MINUTE_MS);
  EXPECT_EQ(figures.last_30.idle_ms, 90 * MINUTE_MS);
  EXPECT_EQ(figures.classes, (std::vector<std::string>{"ci_run"}));
  EXPECT_EQ(figures.events, 4u);
  // This is the time the first event carries, the end of its stretch, and not the 10:00 at which
  // the stretch began.
  EXPECT_EQ(figures.first_ms, at(11, 0, -40));
}

// With no events the days asked for are still there, 30 by default, with nothing seen in them: the
// whole length is off time. The percentile is nullopt and not 0, which would read as an immediate
// return.
TEST(Figures, AnEmptyHistoryGivesEmptyDays) {
  const Figures figures = compute_figures({}, at(12, 0), testing_util::utc_calendar());
  EXPECT_EQ(figures.events, 0u);
  EXPECT_EQ(figures.days.size(), 30u);
  Totals none;
  none.length_ms = 29 * DAY_MS + 12 * HOUR_MS;  // all of it unseen
  EXPECT_EQ(figures.last_30, none);
  EXPECT_EQ(figures.last_30.off_ms(), none.length_ms);
  EXPECT_EQ(figures.last_30.median_return_ms(), std::nullopt);
  EXPECT_FALSE(figures.days.back().ran);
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

// An instant on Monday at hh:mm:ss.
std::uint64_t at_s(unsigned hh, unsigned mm, unsigned ss) { return at(hh, mm) + ss * 1000; }

// The enumerator is the index into the array, so the values of PingStep must run from 0 and stay
// below PING_STEPS.
const StepCounts& step(const Totals& totals, PingStep which) {
  return totals.steps[static_cast<std::size_t>(which)];
}

// Busy time needs evidence that the agent was still at work. The first stop says idle since 9:10,
// so 9:10 to 14:00 counts as idle. The second doesn't say: busy time ends at 9:10, a minute before
// the ping at 9:11, and the rest until the stop is neither. After the crash the fold at 9:02 is
// the last evidence, giving 30 + 2 busy minutes.
TEST(Figures, CountTimeKeltoDidNotSeeAsNeitherBusyNorIdle) {
  const Started start{at(8, 0), KELTO_PROJECT_VERSION, "ada"};
  const StretchEnded morning{at(8, 30), at(9, 0), true};
  struct Case {
    const char* name;
    std::vector<HistoryEvent> events;
    std::uint64_t now;
    std::uint64_t busy_ms, idle_ms, pings;
  };
  const Case cases[] = {
      {"a stop while the agent is idle says since when",
       {start, morning, Stopped{at(14, 0), at(9, 10)}},
       at(23, 0),
       40 * MINUTE_MS,
       30 * MINUTE_MS + 4 * HOUR_MS + 50 * MINUTE_MS,
       0},
      {"a stop written before stops said so: busy until a minute before the first ping",
       {start, morning, PingSent{at(9, 11), 1}, PingSent{at(9, 13), 2}, Stopped{at(14, 0)}},
       at(23, 0),
       40 * MINUTE_MS,
       30 * MINUTE_MS,
       2},
      {"a crash: busy until the latest event before the next start",
       {start, morning, Folded{at(9, 2), "ci_run", 600, at(9, 0), FiledBy::Agent},
        Started{at(22, 0), KELTO_PROJECT_VERSION, "ada"}},
       at(23, 0),
       32 * MINUTE_MS,
       30 * MINUTE_MS,
       0},
      {"an event dated after now: trusted until now",
       {start, StretchEnded{at(10, 0), at(23, 30), true}, PingSent{at(23, 40), 1}},
       at(12, 0),
       2 * HOUR_MS,
       2 * HOUR_MS,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures figures = compute_figures(c.events, c.now, testing_util::utc_calendar());
    const Totals& monday = day_of(figures, "2026-12-14").totals;
    EXPECT_EQ(monday.busy_ms, c.busy_ms);
    EXPECT_EQ(monday.idle_ms, c.idle_ms);
    // Off time is what remains of the day from midnight to `now`, so the hours before the first
    // start belong to it.
    EXPECT_EQ(monday.off_ms(), c.now - at(0, 0) - c.busy_ms - c.idle_ms);
    EXPECT_EQ(monday.pings, c.pings);
    // A stretch dated to end at 23:30 must be cut at 12:00 in the timeline as well as in the
    // totals.
    for (const Span& span : figures.timeline.back().spans) EXPECT_LE(span.to_ms, c.now);
  }
}

// A start alone marks a day as run: Wednesday has no stretch. Tuesday lies between the stop and
// the next start, and Sunday before the first one, so neither ran.
TEST(Figures, MarkTheDaysKeltoNeverRan) {
  const std::vector<HistoryEvent> events = {
      Started{at(8, 0), KELTO_PROJECT_VERSION, "ada"},
      Stopped{at(18, 0)},
      Started{at(8, 0, 2), KELTO_PROJECT_VERSION, "ada"},
  };
  const Figures figures = compute_figures(events, at(12, 0, 2), testing_util::utc_calendar());
  EXPECT_TRUE(day_of(figures, "2026-12-14").ran);
  EXPECT_FALSE(day_of(figures, "2026-12-15").ran);
  EXPECT_EQ(day_of(figures, "2026-12-15").totals.off_ms(), DAY_MS);
  EXPECT_TRUE(day_of(figures, "2026-12-16").ran);
  EXPECT_FALSE(day_of(figures, "2026-12-13").ran);
}

// Idle time falls into three parts that don't overlap: filed under a class, waiting on the owner,
// and unclassified. The agent's pause covers 10:05 to 12:00, 115 minutes; the fold takes the last
// 30, which leaves 85 for the owner. Of the 150 idle minutes 150 - 30 - 85 = 35 stay unclassified:
// the morning's 30 and the 5 before the pause.
TEST(Figures, CountTheWaitOnTheOwnerApartFromTheClasses) {
  const std::vector<HistoryEvent> events = {
      Started{at(8, 0), KELTO_PROJECT_VERSION, "ada"},
      StretchEnded{at(9, 0), at(9, 30), true},
      Paused{at(10, 5), FiledBy::Agent},  // !!done!!
      StretchEnded{at(10, 0), at(12, 0), true},
      // The owner files the last half hour of it under a class: the class holds it.
      Folded{at(12, 1), "human", 1800, at(12, 0), FiledBy::Owner},
  };
  const Figures figures = compute_figures(events, at(23, 0), testing_util::utc_calendar());
  const Totals& monday = day_of(figures, "2026-12-14").totals;
  EXPECT_EQ(monday.idle_ms, 2 * HOUR_MS + 30 * MINUTE_MS);
  EXPECT_EQ(monday.owner_ms, HOUR_MS + 25 * MINUTE_MS);
  EXPECT_EQ(monday.class_ms, (std::map<std::string, std::uint64_t>{{"human", 30 * MINUTE_MS}}));
  EXPECT_EQ(monday.unclassified_ms(), 35 * MINUTE_MS);
  // The wait on the owner doesn't count towards the longest stretch, or this would be 2 hours.
  EXPECT_EQ(monday.longest_ms, 30 * MINUTE_MS);  // the paused stretch waited 5m on something else
  EXPECT_EQ(figures.owner_wait_since_ms, std::nullopt);
}

// The wait starts at the later of the pause and the start of the stretch: with the pause at 13:05,
// a stretch from 13:00 gives 13:05 and one from 13:20 gives 13:20. It is gone once the agent is
// busy, the stretch has ended, the resident has stopped or a delay has taken the pause's place.
TEST(Figures, SaySinceWhenTheAgentHasBeenWaitingOnItsOwner) {
  const std::vector<HistoryEvent> before = {
      Started{at(8, 0), KELTO_PROJECT_VERSION, "ada"},
      StretchEnded{at(9, 0), at(9, 30), true},
      Paused{at(13, 5), FiledBy::Agent},
  };
  struct Case {
    const char* name;
    std::vector<HistoryEvent> more;
    // A default LiveView stands for reading the file alone; nullopt with `true` is a running
    // resident whose agent is busy.
    LiveView live;
    std::optional<std::uint64_t> since;
  };
  const Case cases[] = {
      {"a running resident knows when the stretch began", {}, {at(13, 0), true}, at(13, 5)},
      {"paused while busy: waiting since the stretch began", {}, {at(13, 20), true}, at(13, 20)},
      {"read from the file alone: since the pause", {}, {}, at(13, 5)},
      {"busy again", {}, {std::nullopt, true}, std::nullopt},
      {"a delay replaced the pause", {Delayed{at(13, 30), 10, FiledBy::Owner}}, {}, std::nullopt},
      {"the resident stopped", {Stopped{at(14, 0)}}, {}, std::nullopt},
      {"the stretch ended", {StretchEnded{at(13, 0), at(14, 0), true}}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per row. The row's events go after the pause, because it is a later event that
    // ends it.
    std::vector<HistoryEvent> events = before;
    events.insert(events.end(), c.more.begin(), c.more.end());
    const Figures figures =
        compute_figures(events, at(15, 0), testing_util::utc_calendar(), 30, c.live);
    EXPECT_EQ(figures.owner_wait_since_ms, c.since);
  }
}

// Where two folds cover the same time, the later one takes it over: "a" files 10:00 to 11:00, then
// "b" takes 10:30 to 11:00, which leaves 30 minutes each. In the last row the seconds times 1000
// would not fit in 64 bits; the fold must still come out as the one idle hour there is, not as a
// wrapped number.
TEST(Figures, ReadALineRepeatedOrOverlappingOnceAndFileEachIdleMomentOnce) {
  const Started start{at(8, 0), KELTO_PROJECT_VERSION, "ada"};
  const StretchEnded ten{at(10, 0), at(11, 0), true};
  struct Case {
    const char* name;
    std::vector<HistoryEvent> events;
    std::uint64_t idle_ms, busy_ms, stretches, pings;
    std::map<std::string, std::uint64_t> class_ms;
  };
  const Case cases[] = {
      {"a line written twice in a row",
       {start, PingSent{at(10, 1), 1}, PingSent{at(10, 1), 1}, ten, ten},
       HOUR_MS,
       2 * HOUR_MS,
       1,
       1,
       {}},
      {"a stretch read again later",
       {start, ten, StretchEnded{at(12, 0), at(12, 30), true}, ten},
       90 * MINUTE_MS,
       3 * HOUR_MS,
       2,
       0,
       {}},
      {"two classifies of the same time: the later holds it",
       {start, ten, Folded{at(11, 1), "a", 3600, at(11, 0), FiledBy::Agent},
        Folded{at(11, 2), "b", 1800, at(11, 0), FiledBy::Owner}},
       HOUR_MS,
       2 * HOUR_MS + 2 * MINUTE_MS,  // kelto ran until the latest classify
       1,
       0,
       {{"a", 30 * MINUTE_MS}, {"b", 30 * MINUTE_MS}}},
      {"a count of seconds too large for milliseconds",
       {start, ten, Folded{at(11, 1), "a", UINT64_MAX / 10, at(11, 0), FiledBy::Agent}},
       HOUR_MS,
       2 * HOUR_MS + MINUTE_MS,
       1,
       0,
       {{"a", HOUR_MS}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures figures = compute_figures(c.events, at(23, 0), testing_util::utc_calendar());
    const Totals& monday = day_of(figures, "2026-12-14").totals;
    EXPECT_EQ(monday.idle_ms, c.idle_ms);
    EXPECT_EQ(monday.busy_ms, c.busy_ms);
    EXPECT_EQ(monday.stretches, c.stretches);
    EXPECT_EQ(monday.pings, c.pings);
    EXPECT_EQ(monday.class_ms, c.class_ms);
    // Holds whatever the folds claim: no idle moment is filed twice, and none is filed that wasn't
    // idle.
    EXPECT_LE(monday.filed_ms(), monday.idle_ms);
  }
}

// The number in a ping doesn't settle its step alone: the first 3 in a stretch is Third and later
// ones are Repeat, while 0 is AfterDelay. A return is credited to the latest ping before it, and
// to a step only within a minute: the ping at 12:05 gets none, because the one at 12:06 came
// before the return at 12:06:20.
TEST(Figures, CountEachPingUnderTheStepItCameAtAndWhetherWorkResumedWithinAMinute) {
  const std::vector<HistoryEvent> events = {
      Started{at(8, 0), KELTO_PROJECT_VERSION, "ada"},
      // The 60 s, 120 s and 300 s pings, then two repeats; back 30 s after the second.
      PingSent{at(10, 1), 1},
      PingSent{at(10, 3), 2},
      PingSent{at(10, 8), 3},
      PingSent{at(10, 23), 3},
      PingSent{at(10, 38), 3},
      StretchEnded{at(10, 0), at_s(10, 38, 30), true},
      // A delay's end, then a minute on: back 20 s after that.
      Delayed{at_s(11, 59, 50), 5, FiledBy::Agent},
      PingSent{at(12, 5), 0},
      PingSent{at(12, 6), 1},
      StretchEnded{at(12, 0), at_s(12, 6, 20), true},
      // The first held back, the second sent: back 40 s after it.
      PingHeld{at(13, 1), 1},
      PingSent{at(13, 3), 2},
      StretchEnded{at(13, 0), at_s(13, 3, 40), true},
  };
  const Figures figures = compute_figures(events, at(23, 0), testing_util::utc_calendar());
  const Totals& monday = day_of(figures, "2026-12-14").totals;
  // Held pings are counted apart: the lists hold 8 sent and 1 held. The held one has no return to
  // its name, as work resumed at 13:03:40, well over a minute after 13:01.
  EXPECT_EQ(monday.pings, 8u);
  EXPECT_EQ(monday.held, 1u);
  struct Want {
    PingStep step;
    std::uint64_t pings, returned;
    std::vector<std::uint64_t> return_ms;
    std::uint64_t held, held_returned;
  };
  const Want wants[] = {
      {PingStep::First, 2, 1, {20'000}, 1, 0}, {PingStep::Second, 2, 1, {40'000}, 0, 0},
      {PingStep::Third, 1, 0, {}, 0, 0},       {PingStep::Repeat, 2, 1, {30'000}, 0, 0},
      {PingStep::AfterDelay, 1, 0, {}, 0, 0},
  };
  for (const Want& want : wants) {
    SCOPED_TRACE(static_cast<int>(want.step));
    const StepCounts& got = step(monday, want.step);
    EXPECT_EQ(got.pings, want.pings);
    EXPECT_EQ(got.returned, want.returned);
    EXPECT_EQ(got.return_ms, want.return_ms);
    EXPECT_EQ(got.held, want.held);
    EXPECT_EQ(got.held_returned, want.held_returned);
  }
}

// For a stretch from 10:00 the first ping's window opens at 10:00:30 and the second's at 10:02,
// and each reward window is the minute after the ping. A return at 10:00:45 therefore gives 15
// seconds at risk and one return, and one at 10:02:30 gives the second step 30 seconds and one
// return. A pause at 10:00:40 closes the window after 10 seconds without a return.
TEST(Figures, CountTheReturnsAndTheTimeAtRiskInTheWindowsAroundEachPing) {
  const Started start{at(8, 0), KELTO_PROJECT_VERSION, "ada"};
  struct Window {
    PingStep step;
    // Each count of returns goes with the idle time in which they could have happened, so the two
    // must cover the same windows to be comparable as a rate.
    std::uint64_t before_ms, before_returns, after_ms, after_returns;
  };
  struct Case {
    const char* name;
    std::vector<HistoryEvent> events;
    std::vector<Window> windows;  // every other step has none
  };
  const Case cases[] = {
      {"a stretch that ends in the window before the first ping",
       {start, StretchEnded{at(10, 0), at_s(10, 0, 45), true}},
       {{PingStep::First, 15'000, 1, 0, 0}}},
      {"one that ends in the reward window",
       {start, PingSent{at(10, 1), 1}, StretchEnded{at(10, 0), at_s(10, 1, 20), true}},
       {{PingStep::First, 30'000, 0, 20'000, 1}}},
      {"one that outlasts it and ends before the next ping",
       {start, PingSent{at(10, 1), 1}, StretchEnded{at(10, 0), at_s(10, 2, 30), true}},
       {{PingStep::First, 30'000, 0, MINUTE_MS, 0}, {PingStep::Second, 30'000, 1, 0, 0}}},
      {"a held-back ping's reward window is the holdout's, not the baseline's",
       {start, PingHeld{at(10, 1), 1}, StretchEnded{at(10, 0), at_s(10, 1, 20), true}},
       {{PingStep::First, 30'000, 0, 0, 0}}},
      {"paused before the window: left out",
       {start, Paused{at_s(10, 0, 10), FiledBy::Agent}, StretchEnded{at(10, 0), at(10, 30), true}},
       {}},
      {"paused inside it: counted until the pause",
       {start, Paused{at_s(10, 0, 40), FiledBy::Owner}, StretchEnded{at(10, 0), at(10, 30), true}},
       {{PingStep::First, 10'000, 0, 0, 0}}},
      {"delayed: left out",
       {start, Delayed{at(9, 59), 5, FiledBy::Agent}, PingSent{at(10, 5), 0},
        StretchEnded{at(10, 0), at_s(10, 5, 30), true}},
       {}},
      {"a restart mid-stretch: left out",
       {start, PingSent{at(10, 1), 1}, Stopped{at(10, 2), at(10, 0)},
        Started{at(10, 3), KELTO_PROJECT_VERSION, "ada"}, PingSent{at(10, 4), 1},
        StretchEnded{at(10, 0), at_s(10, 4, 30), true}},
       {}},
      {"a history whose first start was trimmed away",
       {StretchEnded{at(10, 0), at_s(10, 0, 45), true}},
       {{PingStep::First, 15'000, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures figures = compute_figures(c.events, at(23, 0), testing_util::utc_calendar());
    const Totals& monday = day_of(figures, "2026-12-14").totals;
    // Goes through all steps and not just those the row lists, so that time or a return booked
    // under the wrong step fails too.
    for (std::size_t i = 0; i < PING_STEPS; ++i) {
      SCOPED_TRACE(i);
      Window want{static_cast<PingStep>(i), 0, 0, 0, 0};
      for (const Window& w : c.windows) {
        if (w.step == want.step) want = w;
      }
      const StepCounts& got = monday.steps[i];
      EXPECT_EQ(got.before_ms, want.before_ms);
      EXPECT_EQ(got.before_returns, want.before_returns);
      EXPECT_EQ(got.after_ms, want.after_ms);
      EXPECT_EQ(got.after_returns, want.after_returns);
    }
  }
}

// A ping of an open stretch enters its step's counts once its minute is over, since until then a
// return could still come. At 10:03:30 the minute after 10:01 has passed, but the one after 10:03
// runs until 10:04.
TEST(Figures, CountThePingsOfTheStretchStillOpenOnceTheirWindowHasPassed) {
  const std::vector<HistoryEvent> events = {
      Started{at(8, 0), KELTO_PROJECT_VERSION, "ada"},
      PingSent{at(10, 1), 1},
      PingSent{at(10, 3), 2},
  };
  const std::uint64_t now = at_s(10, 3, 30);
  const Figures live =
      compute_figures(events, now, testing_util::utc_calendar(), 30, {at(10, 0), true});
  EXPECT_EQ(step(live.last_7, PingStep::First).pings, 1u);
  EXPECT_EQ(step(live.last_7, PingStep::Second).pings, 0u);
  // Read from the file alone, nothing says the stretch went on.
  const Figures offline = compute_figures(events, now, testing_util::utc_calendar());
  EXPECT_EQ(step(offline.last_7, PingStep::First).pings, 0u);
}

// The last 7 days are today and the 6 before it, and the 7 before those are days -13 to -7, so the
// two windows share no day. The earlier one gets 60 + 30 = 90 minutes and consists of whole days,
// while the later one ends at `now`. The stretch of day -14 is in neither, though it comes last in
// the list.
TEST(Figures, SetTheLastSevenDaysBesideTheSevenBefore) {
  const std::vector<HistoryEvent> events = {
      StretchEnded{at(10, 0, -13), at(11, 0, -13), true},  // in the 7 before
      StretchEnded{at(10, 0, -7), at(10, 30, -7), true},   // in the 7 before, their last
      StretchEnded{at(10, 0, -6), at(10, 10, -6), true},   // in the last 7, their first
      StretchEnded{at(10, 0, -14), at(12, 0, -14), true},  // before both
  };
  const Figures figures = compute_figures(events, at(12, 0), testing_util::utc_calendar());
  EXPECT_EQ(figures.last_7.idle_ms, 10 * MINUTE_MS);
  EXPECT_EQ(figures.previous_7.idle_ms, 90 * MINUTE_MS);
  EXPECT_EQ(figures.previous_7.length_ms, 7 * DAY_MS);
}

}  // namespace
}  // namespace kelto

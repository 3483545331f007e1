/*
 * Pins the text figures_table prints for a terminal: a verdict on the pings, summaries, a block on
 * time and one on pings with a row per day and per span, then idle time by class. One test
 * compares the whole text for two days built by hand; others alter that fixture to check a young
 * history and a name with control characters. Generated months are checked just for width and
 * number of lines, and default figures must give a single line.
 */
#include "history/figures_table.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "figures_sample.hpp"

namespace kelto {
namespace {

// Two days by hand: one without pings, one with; two classes.
Figures two_days() {
  constexpr std::uint64_t START = testing_util::SAMPLE_TODAY_MS;
  // The ping fields keep their defaults, which is what puts a dash under share, median and p90 in
  // Monday's row.
  Totals monday;
  monday.busy_ms = 7 * HOUR_MS + 26 * MINUTE_MS;
  monday.idle_ms = 45 * MINUTE_MS;
  monday.class_ms = {{"ci_run", 45 * MINUTE_MS}};
  monday.stretches = 2;
  monday.longest_ms = 40 * MINUTE_MS;
  Totals tuesday;
  tuesday.busy_ms = 5 * HOUR_MS + 4 * MINUTE_MS;
  tuesday.idle_ms = HOUR_MS + 5 * MINUTE_MS;
  tuesday.class_ms = {{"ci_run", 30 * MINUTE_MS}, {"peer_review", 10 * MINUTE_MS}};
  tuesday.stretches = 4;
  tuesday.longest_ms = 45 * MINUTE_MS;
  tuesday.pings = 3;
  tuesday.answered = 2;
  // Ascending. The median of the two prints as 30s, the lower one rather than the mean of 140 s,
  // and the p90 as 4m10s, the upper one.
  tuesday.return_ms = {30'000, 250'000};
  // Starts as a copy of Tuesday, so pings, answers and returns need no adding, as Monday has none.
  // longest_ms is a maximum, not a sum, and Tuesday's 45m already exceeds Monday's 40m.
  Totals both = tuesday;
  both.busy_ms += monday.busy_ms;
  both.idle_ms += monday.idle_ms;
  // 30m + 45m gives the 1h15m of ci_run. With 10m of peer_review that is 1h25m filed, which leaves
  // 25m of the 1h50m idle as unclassified.
  both.class_ms["ci_run"] += 45 * MINUTE_MS;
  both.stretches += monday.stretches;
  Figures figures;
  // first_ms is not set here, so the text has no note on when the history began; a test that wants
  // one sets now_ms and first_ms itself.
  figures.days = {{testing_util::utc_day(START - DAY_MS), monday, true},
                  {testing_util::utc_day(START), tuesday, true}};
  figures.last_7 = figures.last_30 = both;
  figures.classes = {"ci_run", "peer_review"};
  figures.events = 20;
  return figures;
}

TEST(FiguresTable, ReadsAsAPersonReadsIt) {
  // The first line says none although last_30.pings is 3: the fixture fills no step counts, and
  // that line does not go by pings. A summary too long for the width continues on a line indented
  // by two spaces.
  EXPECT_EQ(figures_table(two_days()),
            "Too few pings yet to tell whether they help: none in the last 30 days.\n"
            "\n"
            "The last 2 days: Mon 14 Dec to Tue 15 Dec 2026.\n"
            "Last 7 days: 3 pings, 2 answered (67 %), median 30s to return; busy 12h30m, idle\n"
            "  1h50m, 1h25m of it filed under classes.\n"
            "Last 30 days: 3 pings, 2 answered (67 %), median 30s to return; busy 12h30m,\n"
            "  idle 1h50m, 1h25m of it filed under classes.\n"
            "\n"
            "Day             Busy   Idle  Filed  Stretches  Longest\n"
            "------------------------------------------------------\n"
            "Mon 14 Dec     7h26m    45m    45m          2      40m\n"
            "Tue 15 Dec      5h4m   1h5m    40m          4      45m\n"
            "------------------------------------------------------\n"
            "Last 7 days   12h30m  1h50m  1h25m          6      45m\n"
            "Last 30 days  12h30m  1h50m  1h25m          6      45m\n"
            "\n"
            "Day           Pings  Answered  Share  Median return  p90 return\n"
            "---------------------------------------------------------------\n"
            "Mon 14 Dec        0         0      -              -           -\n"
            "Tue 15 Dec        3         2   67 %            30s       4m10s\n"
            "---------------------------------------------------------------\n"
            "Last 7 days       3         2   67 %            30s       4m10s\n"
            "Last 30 days      3         2   67 %            30s       4m10s\n"
            "\n"
            "Idle by class  Last 7 days  Last 30 days\n"
            "----------------------------------------\n"
            "ci_run               1h15m         1h15m\n"
            "peer_review            10m           10m\n"
            "unclassified           25m           25m\n");
}

TEST(FiguresTable, SaysAHistoryBegunMinutesAgoIsYoung) {
  Figures figures = two_days();
  figures.now_ms = testing_util::SAMPLE_TODAY_MS + 10 * HOUR_MS;
  // 9:56 on Tuesday, after the whole of Monday, so the text names Tue 15 Dec as the start and adds
  // the line on a young history.
  figures.first_ms = figures.now_ms - 4 * MINUTE_MS;
  // Compares just the opening; the blocks below it are pinned by the full comparison above.
  EXPECT_TRUE(figures_table(figures).starts_with(
      "Too few pings yet to tell whether they help: none in the last 30 days.\n"
      "\n"
      "The last 2 days: Mon 14 Dec to Tue 15 Dec 2026 (history kept since Tue 15 Dec).\n"
      "Little history yet: kelto began keeping it 4m ago. The days fill in as it paces\n"
      "  the agent.\n"
      "Last 7 days: "))
      << figures_table(figures);
}

TEST(FiguresTable, KeepsWithinEightyColumns) {
  struct Case {
    const char* name;
    Figures figures;
  };
  Figures long_names = testing_util::sample_figures(30, {std::string(32, 'x'), "ci_run"});
  const Case cases[] = {
      {"a month", testing_util::sample_figures(30)},
      {"90 days, many classes", testing_util::sample_figures(90, testing_util::many_classes(9))},
      {"the longest class names", long_names},
      {"a holdout", testing_util::sample_figures(30, {"ci_run"}, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = figures_table(c.figures);
    std::istringstream lines(table);
    // Counts every printed line, headings and rules included: 30 days need at least 2 * 32 = 64 of
    // them, 90 days 2 * 92 = 184.
    std::size_t rows = 0;
    for (std::string line; std::getline(lines, line); ++rows) {
      // size() counts bytes, not columns, so a character of several bytes would use up more of the
      // 80 than it shows.
      EXPECT_LE(line.size(), 80u) << line;
    }
    // Two blocks of a row per day and the two spans, the summaries, the
    // classes: nothing dropped to fit.
    EXPECT_GE(rows, 2 * (c.figures.days.size() + 2));
  }
}

TEST(FiguresTable, PrintsANamesControlCharactersEscaped) {
  Figures figures = two_days();
  // Printed raw, ESC ]0; begins a sequence that sets a terminal's title, \x07 ends it, and U+202E
  // turns the text after it right to left. Escaped, the name shows as 26 characters, which sets
  // the width of the first column below.
  const std::string evil = "evil\x1b]0;owned\x07\u202E";
  figures.classes = {evil, "ci_run"};
  figures.last_7.class_ms = figures.last_30.class_ms = {{evil, 10 * MINUTE_MS}};
  const std::string table = figures_table(figures);
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
  EXPECT_EQ(table.find('\x07'), std::string::npos);
  EXPECT_EQ(table.find("\u202E"), std::string::npos);
  // Escaped, and the columns aligned as wide as it shows.
  EXPECT_NE(table.find("Idle by class               Last 7 days  Last 30 days\n"
                       "-----------------------------------------------------\n"
                       "evil\\x1b]0;owned\\x07\\u202e          10m           10m\n"),
            std::string::npos)
      << table;
}

TEST(FiguresTable, SaysSoWhenTheHistoryIsEmpty) {
  // An exact match: no headings, spans or empty blocks may follow this line.
  EXPECT_EQ(figures_table(Figures{}),
            "No history yet: kelto has kept nothing about the agent so far.\n");
}

}  // namespace
}  // namespace kelto

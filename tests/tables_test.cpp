#include "history/tables.hpp"

#include <gtest/gtest.h>

#include "figures_sample.hpp"

namespace kelto {
namespace {

using testing_util::SAMPLE_TODAY_MS;

// Ten days by hand, Sunday 6 Dec to Tuesday 15 Dec 2026, each busy for
// as many hours as its day of the month less five, with a ping a day.
Figures ten_days() {
  Figures figures;
  for (std::uint64_t back = 10; back-- > 0;) {
    const LocalDay day = testing_util::utc_day(SAMPLE_TODAY_MS - back * DAY_MS);
    Totals totals;
    totals.busy_ms = (15 - back - 5) * HOUR_MS;
    totals.stretches = 1;
    totals.pings = 1;
    figures.days.push_back({day, totals});
  }
  figures.events = 30;
  return figures;
}

TEST(FigureTables, SumTheDaysByCalendarWeek) {
  const Figures figures = ten_days();
  const FigureTable weeks = time_table(figures, TableRows::Weeks);
  EXPECT_EQ(weeks.row_head, "Week");
  ASSERT_EQ(weeks.rows.size(), 5u);
  // Sunday alone, Monday to Sunday, Monday and Tuesday; then the spans.
  EXPECT_EQ(weeks.rows[0],
            (TableRow{"6 Dec", {"1h0m", std::nullopt, std::nullopt, "1", std::nullopt}}));
  EXPECT_EQ(weeks.rows[1].label, "7–13 Dec");
  EXPECT_EQ(weeks.rows[1].cells[0], "1d 11h");  // 2 + 3 + ... + 8 hours
  EXPECT_EQ(weeks.rows[1].cells[3], "7");
  EXPECT_EQ(weeks.rows[2].label, "14–15 Dec");
  EXPECT_EQ(weeks.rows[2].cells[0], "19h0m");
  EXPECT_EQ(weeks.rows[3].label, "Last 7 days");
  EXPECT_EQ(weeks.totals, 2u);
  const FigureTable pings = ping_table(figures, TableRows::Weeks);
  EXPECT_EQ(pings.rows[1].cells[0], "7");
  EXPECT_EQ(pings.rows[1].cells[2], "0 %");
  // The days, each a row, under the same heads.
  const FigureTable days = time_table(figures);
  EXPECT_EQ(days.row_head, "Day");
  EXPECT_EQ(days.heads, weeks.heads);
  ASSERT_EQ(days.rows.size(), 12u);
  EXPECT_EQ(days.rows[0].label, "Sun 6 Dec");
}

}  // namespace
}  // namespace kelto

#include "history/tables.hpp"

#include <fmt/format.h>

#include <span>
#include <utility>

#include "duration.hpp"
#include "history/figure_words.hpp"

namespace kelto {

namespace {

using Cells = std::vector<std::optional<std::string>>;

// A duration in a table: humanize_days' words, none for none.
std::optional<std::string> duration_cell(std::uint64_t ms) {
  if (ms == 0) return std::nullopt;
  return humanize_days(ms);
}

std::optional<std::string> return_cell(std::optional<std::uint64_t> ms) {
  if (!ms) return std::nullopt;
  return return_words(*ms);
}

std::string count_cell(std::uint64_t count) { return fmt::format("{}", count); }

Cells time_cells(const Totals& totals) {
  return {duration_cell(totals.busy_ms), duration_cell(totals.idle_ms),
          duration_cell(totals.filed_ms()), count_cell(totals.stretches),
          duration_cell(totals.longest_ms)};
}

Cells ping_cells(const Totals& totals) {
  return {count_cell(totals.pings), count_cell(totals.answered), share_words(totals),
          return_cell(totals.median_return_ms()), return_cell(totals.p90_return_ms())};
}

// The cells of a day kelto never ran: that, and nothing else, rather than
// a day of zeros.
Cells not_running(Cells (*cells)(const Totals&)) {
  Cells none(cells(Totals{}).size());
  none.front() = "not running";
  return none;
}

// The days the tables list, summed by calendar week (Monday first).
std::vector<std::pair<std::string, Totals>> weeks(std::span<const DayFigures> days) {
  std::vector<std::pair<std::string, Totals>> out;
  for (std::size_t first = 0; first < days.size();) {
    std::size_t last = first;
    Totals totals = days[first].totals;
    while (last + 1 < days.size() && days[last + 1].day.weekday % 7 != 1)
      totals.add(days[++last].totals);
    out.emplace_back(days_label(days[first].day, days[last].day), std::move(totals));
    first = last + 1;
  }
  return out;
}

// The rows of the days (or weeks) then of the last 7 and 30 days, each as
// `cells` words it.
std::vector<TableRow> span_rows(const Figures& figures, TableRows spans,
                                Cells (*cells)(const Totals&)) {
  std::vector<TableRow> rows;
  if (spans == TableRows::Weeks) {
    for (const auto& [label, totals] : weeks(table_days(figures)))
      rows.push_back({label, cells(totals)});
  } else {
    for (const auto& day : table_days(figures)) {
      rows.push_back({day_label(day.day), day.ran ? cells(day.totals) : not_running(cells)});
    }
  }
  rows.push_back({"Last 7 days", cells(figures.last_7)});
  rows.push_back({"Last 30 days", cells(figures.last_30)});
  return rows;
}

// A table of a row per day (or week) then the last 7 and 30 days.
FigureTable spans_table(std::string caption, std::vector<std::string> heads, const Figures& figures,
                        TableRows spans, Cells (*cells)(const Totals&)) {
  const std::string head = spans == TableRows::Weeks ? "Week" : "Day";
  return {std::move(caption), head, head, std::move(heads), span_rows(figures, spans, cells), 2};
}

}  // namespace

FigureTable time_table(const Figures& figures, TableRows rows) {
  return spans_table("Where the time went", {"Busy", "Idle", "Filed", "Stretches", "Longest"},
                     figures, rows, time_cells);
}

FigureTable ping_table(const Figures& figures, TableRows rows) {
  return spans_table("What the pings did",
                     {"Pings", "Answered", "Share", "Median return", "p90 return"}, figures, rows,
                     ping_cells);
}

FigureTable class_table(const Figures& figures) {
  FigureTable table{
      "Idle time by class", "Class", "Idle by class", {"Last 7 days", "Last 30 days"}, {}, 0};
  const IdleParts parts = idle_parts(figures);
  const auto names = idle_part_names(parts);
  const auto week = idle_split(parts, figures.last_7);
  const auto month = idle_split(parts, figures.last_30);
  for (std::size_t i = 0; i < names.size(); ++i) {
    table.rows.push_back({names[i], {duration_cell(week[i]), duration_cell(month[i])}});
  }
  return table;
}

}  // namespace kelto

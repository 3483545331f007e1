// tables: the figures' tables, each defined once, its caption, heads and
// the words of its cells, for the page to lay out in HTML and the terminal
// in text: where the time went and what the pings did, a row per day (or
// per week) then the last 7 and 30 days, and the idle time of each class
// over the last 7 and 30 days. Pure; the layouts (and the dash an empty cell shows) are the
// page's and figures_table's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "history/figures.hpp"

namespace kelto {

struct TableRow {
  std::string label;
  std::vector<std::optional<std::string>> cells;  // none: nothing to show, a dash
  bool operator==(const TableRow&) const = default;
};

struct FigureTable {
  std::string caption;   // "Where the time went"
  std::string row_head;  // the head over the rows' labels: "Day"
  // That head where the caption is not shown, so that it says what the
  // table holds: "Idle by class" rather than "Class".
  std::string uncaptioned_head;
  std::vector<std::string> heads;  // of the cells' columns
  std::vector<TableRow> rows;
  std::size_t totals = 0;  // the last rows, which sum the others
  bool operator==(const FigureTable&) const = default;
};

// What the rows of a table of the days are: a row per day the tables list
// (table_days), or per calendar week of those days, Monday to Sunday (the
// first and the last week may hold fewer); then the last 7 and 30 days.
enum class TableRows { Days, Weeks };
// Busy, idle, filed, stretches and the longest stretch.
FigureTable time_table(const Figures& figures, TableRows rows = TableRows::Days);
// Pings, answered, the share answered, and the median and 90th percentile
// of the return times.
FigureTable ping_table(const Figures& figures, TableRows rows = TableRows::Days);
// The idle time of each part (idle_parts) over the last 7 and 30 days.
FigureTable class_table(const Figures& figures);

}  // namespace kelto

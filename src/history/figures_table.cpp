#include "history/figures_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "history/effect_words.hpp"
#include "history/figure_words.hpp"
#include "history/tables.hpp"
#include "text.hpp"

namespace kelto {

namespace {

constexpr std::size_t WIDTH = 80;
constexpr std::size_t GAP = 2;  // spaces between columns

// Characters as a terminal shows them, for the ASCII and the few symbols
// the table holds.
std::size_t shown_width(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();
       at += utf8_char_bytes(static_cast<unsigned char>(text[at])))
    ++count;
  return count;
}

// One column: its head and a cell per row. The labels' column is left
// aligned and starts every block; the others are numbers, right aligned.
struct Column {
  std::string head;
  std::vector<std::string> cells;
  bool left = false;
  std::size_t width() const {
    std::size_t most = shown_width(head);
    for (const auto& cell : cells) most = std::max(most, shown_width(cell));
    return most;
  }
};

std::vector<Column> labels_column(const FigureTable& table) {
  Column labels{table.uncaptioned_head, {}, true};
  // A class's name comes from the history: it prints as it shows.
  for (const auto& row : table.rows) labels.cells.push_back(terminal_escaped(row.label));
  return {labels};
}

// The table's columns of cells appended to columns, "-" where a cell is
// empty.
void add_cell_columns(std::vector<Column>& columns, const FigureTable& table) {
  for (std::size_t i = 0; i < table.heads.size(); ++i) {
    Column column{table.heads[i], {}, false};
    for (const auto& row : table.rows) column.cells.push_back(row.cells[i].value_or("-"));
    columns.push_back(std::move(column));
  }
}

std::size_t block_width(const std::vector<Column>& columns) {
  std::size_t total = 0;
  for (const auto& column : columns) total += column.width() + (total == 0 ? 0 : GAP);
  return total;
}

void put_cell(std::string& out, std::string_view text, std::size_t width, bool left) {
  const std::string pad(width - std::min(width, shown_width(text)), ' ');
  out += left ? std::string(text) + pad : pad + std::string(text);
}

// The columns side by side, with a rule under the head and one above the
// last `totals` rows.
void put_block(std::string& out, const std::vector<Column>& columns, std::size_t totals) {
  const std::size_t rule = block_width(columns);
  const std::size_t rows = columns.front().cells.size();
  for (std::size_t row = 0; row <= rows; ++row) {
    const bool totals_start = totals != 0 && rows > totals && row == rows + 1 - totals;
    if (row == 1 || totals_start) out += std::string(rule, '-') + "\n";
    for (const auto& column : columns) {
      if (&column != &columns.front()) out += std::string(GAP, ' ');
      const auto& cell = row == 0 ? column.head : column.cells[row - 1];
      put_cell(out, cell, column.width(), column.left);
    }
    out += "\n";
  }
}

// Tables whose rows are the same, as one block when it fits; else a block
// each, each repeating the labels.
void put_tables(std::string& out, const std::vector<FigureTable>& tables) {
  auto joined = labels_column(tables.front());
  for (const auto& table : tables) add_cell_columns(joined, table);
  if (block_width(joined) <= WIDTH) return put_block(out, joined, tables.front().totals);
  for (const auto& table : tables) {
    if (&table != &tables.front()) out += "\n";
    auto columns = labels_column(table);
    add_cell_columns(columns, table);
    put_block(out, columns, table.totals);
  }
}

// Words run on to lines at most WIDTH wide, the lines after the first
// indented.
std::string wrapped(std::string_view text, std::size_t indent) {
  std::string out;
  std::size_t line = 0;
  for (const auto word : split_whitespace(text)) {
    const std::size_t word_width = shown_width(word);
    if (line != 0 && line + 1 + word_width > WIDTH) {
      out += '\n';
      out.append(indent, ' ');
      line = indent;
    } else if (line != 0) {
      out += ' ';
      line += 1;
    }
    out += word;
    line += word_width;
  }
  return out + "\n";
}

}  // namespace

std::string figures_table(const Figures& figures) {
  if (figures.events == 0)
    return "No history yet: kelto has kept nothing about the agent so far.\n";
  const Headline answer = headline(figures);
  std::string out = wrapped(fmt::format("{} {}", answer.lead, answer.rest), 2);
  if (const auto wait = owner_wait_words(figures)) out += wrapped(*wait, 2);
  out += "\n";
  out += wrapped(covered_words(figures), 2);
  if (const auto early = early_words(figures)) out += wrapped(*early, 2);
  out += wrapped(fmt::format("Last 7 days: {}", summary_line(figures.last_7)), 2);
  out += wrapped(fmt::format("Last 30 days: {}", summary_line(figures.last_30)), 2);
  out += "\n";
  if (steps_shown(figures)) {
    std::vector<FigureTable> steps = {step_table(figures), lift_table(figures)};
    if (auto held = holdout_table(figures); !held.rows.empty()) steps.push_back(std::move(held));
    put_tables(out, steps);
    out += "\n";
  }
  if (weeks_shown(figures)) {
    put_tables(out, {week_table(figures)});
    out += "\n";
  }
  put_tables(out, {time_table(figures), ping_table(figures)});
  out += "\n";
  put_tables(out, {class_table(figures)});
  return out;
}

}  // namespace kelto

#include "history/figures_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "duration.hpp"
#include "history/figure_words.hpp"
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

std::string duration_cell(std::uint64_t ms) { return ms == 0 ? "-" : humanize_days(ms); }

std::string return_cell(std::optional<std::uint64_t> ms) { return ms ? return_words(*ms) : "-"; }

// One column: its head and a cell per row. The first column (the day) is
// left aligned and starts every block; the others are numbers, right
// aligned. Columns of one group are printed together.
struct Column {
  std::string head;
  unsigned group = 0;
  std::vector<std::string> cells;
  std::size_t width() const {
    std::size_t most = shown_width(head);
    for (const auto& cell : cells) most = std::max(most, shown_width(cell));
    return most;
  }
};

std::vector<Column> table_columns() {
  return {{"Day", 0, {}},       {"Busy", 0, {}},          {"Idle", 0, {}},      {"Filed", 0, {}},
          {"Stretches", 0, {}}, {"Longest", 0, {}},       {"Pings", 1, {}},     {"Answered", 1, {}},
          {"Share", 1, {}},     {"Median return", 1, {}}, {"p90 return", 1, {}}};
}

void add_row(std::vector<Column>& columns, std::string label, const Totals& totals) {
  const std::string cells[] = {std::move(label),
                               duration_cell(totals.busy_ms),
                               duration_cell(totals.idle_ms),
                               duration_cell(totals.filed_ms()),
                               fmt::format("{}", totals.stretches),
                               duration_cell(totals.longest_ms),
                               fmt::format("{}", totals.pings),
                               fmt::format("{}", totals.answered),
                               share_words(totals).value_or("-"),
                               return_cell(totals.median_return_ms()),
                               return_cell(totals.p90_return_ms())};
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i].cells.push_back(cells[i]);
}

void put_cell(std::string& out, std::string_view text, std::size_t width, bool left) {
  const std::string pad(width - std::min(width, shown_width(text)), ' ');
  out += left ? std::string(text) + pad : pad + std::string(text);
}

// The first column and the chosen others, with a rule under the head and
// one above the last `totals` rows.
void put_block(std::string& out, const std::vector<Column>& columns,
               const std::vector<std::size_t>& chosen, std::size_t totals) {
  std::size_t total = 0;
  for (const auto i : chosen) total += columns[i].width() + (i == chosen.front() ? 0 : GAP);
  const std::size_t rows = columns.front().cells.size();
  for (std::size_t row = 0; row <= rows; ++row) {
    const bool totals_start = totals != 0 && rows > totals && row == rows + 1 - totals;
    if (row == 1 || totals_start) out += std::string(total, '-') + "\n";
    for (const auto i : chosen) {
      if (i != chosen.front()) out += std::string(GAP, ' ');
      const auto& cell = row == 0 ? columns[i].head : columns[i].cells[row - 1];
      put_cell(out, cell, columns[i].width(), i == 0);
    }
    out += "\n";
  }
}

// All columns in one block when they fit; else a block per group.
void put_table(std::string& out, const std::vector<Column>& columns) {
  std::size_t total = 0;
  for (const auto& column : columns) total += column.width() + GAP;
  std::vector<std::vector<std::size_t>> blocks(total - GAP <= WIDTH ? 1 : 2, {0});
  for (std::size_t i = 1; i < columns.size(); ++i) {
    blocks[blocks.size() == 1 ? 0 : columns[i].group].push_back(i);
  }
  for (const auto& block : blocks) {
    if (&block != &blocks.front()) out += "\n";
    put_block(out, columns, block, 2);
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

void put_classes(std::string& out, const Figures& figures) {
  const IdleParts parts = idle_parts(figures);
  std::vector<Column> columns{{"Idle by class", 0, idle_part_names(parts)},
                              {"Last 7 days", 0, {}},
                              {"Last 30 days", 0, {}}};
  for (const auto ms : idle_split(parts, figures.last_7))
    columns[1].cells.push_back(duration_cell(ms));
  for (const auto ms : idle_split(parts, figures.last_30))
    columns[2].cells.push_back(duration_cell(ms));
  put_block(out, columns, {0, 1, 2}, 0);
}

}  // namespace

std::string figures_table(const Figures& figures) {
  if (figures.events == 0)
    return "No history yet: kelto has kept nothing about the agent so far.\n";
  std::string out = wrapped(covered_words(figures), 2);
  if (const auto early = early_words(figures)) out += wrapped(*early, 2);
  out += wrapped(fmt::format("Last 7 days: {}", summary_line(figures.last_7)), 2);
  out += wrapped(fmt::format("Last 30 days: {}", summary_line(figures.last_30)), 2);
  auto columns = table_columns();
  for (const auto& day : table_days(figures)) add_row(columns, day_label(day.day), day.totals);
  add_row(columns, "Last 7 days", figures.last_7);
  add_row(columns, "Last 30 days", figures.last_30);
  out += "\n";
  put_table(out, columns);
  out += "\n";
  put_classes(out, figures);
  return out;
}

}  // namespace kelto

// The figures as tables on the owner's page, laid out in HTML from the
// tables' one definition.
#include "history/figure_words.hpp"
#include "history/markup.hpp"
#include "history/page_sections.hpp"
#include "history/tables.hpp"

namespace kelto {

namespace {

// Tables of few columns each rather than one wide one, so that each fits
// a phone's width, side by side where the page is wide enough: where the
// time went and what the pings did, then the idle time of each class. Each
// scrolls within its box should it still be too wide. More days than a
// week's are summed by week, their rows one under the other behind a
// fold that opens with no script.
constexpr std::size_t UNFOLDED_DAYS = 7;

}  // namespace

void put_table(std::string& out, const FigureTable& table) {
  put(out,
      "<div class=\"scroll\"><table>\n<caption>{}</caption>\n<thead><tr><th class=\"day\">{}</th>",
      escaped(table.caption), escaped(table.row_head));
  for (const auto& head : table.heads) put(out, "<th>{}</th>", escaped(head));
  out += "</tr></thead>\n<tbody>\n";
  const auto& rows = table.rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + table.totals == rows.size()) out += "</tbody>\n<tfoot>\n";
    put(out, "<tr><th class=\"day\" scope=\"row\">{}</th>", escaped(rows[i].label));
    for (const auto& cell : rows[i].cells) put(out, "<td>{}</td>", escaped(cell.value_or("—")));
    out += "</tr>\n";
  }
  out += table.totals == 0 ? "</tbody>\n" : "</tfoot>\n";
  out += "</table></div>\n";
}

void tables_section(std::string& out, const Figures& figures) {
  const bool folded = table_days(figures).size() > UNFOLDED_DAYS;
  const TableRows rows = folded ? TableRows::Weeks : TableRows::Days;
  out += "<h2>The figures</h2>\n<div class=\"tables\">\n";
  put_table(out, time_table(figures, rows));
  put_table(out, ping_table(figures, rows));
  put_table(out, class_table(figures));
  out += "</div>\n";
  if (folded) {
    put(out, "<details>\n<summary>Each of the {} days</summary>\n<div class=\"tables\">\n",
        table_days(figures).size());
    put_table(out, time_table(figures, TableRows::Days));
    put_table(out, ping_table(figures, TableRows::Days));
    out += "</div>\n</details>\n";
  }
  out +=
      "<p class=\"note\">Idle time is split by the class its wait was filed under. A ping is "
      "answered when work resumed before the next ping; a return time runs from that ping to "
      "the return. Times are local.</p>\n";
}

}  // namespace kelto

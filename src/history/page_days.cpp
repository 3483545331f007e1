// The charts of the days on the owner's page: each day's idle time stacked
// by class, and each day's pings, the answered ones below, with the share
// answered and the median return under each day.
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "duration.hpp"
#include "history/bar_chart.hpp"
#include "history/figure_words.hpp"
#include "history/markup.hpp"
#include "history/page_sections.hpp"

namespace kelto {

namespace {

// A chart shows at least this many days, so that a young history's few
// bars keep the width of a week's.
constexpr std::size_t CHART_MIN_DAYS = 7;

// The days the charts show: those since the history began, and at least a
// week's worth.
std::span<const DayFigures> chart_days(const Figures& figures) {
  const std::span<const DayFigures> all(figures.days);
  const std::size_t count =
      std::min(all.size(), std::max(table_days(figures).size(), CHART_MIN_DAYS));
  return all.last(count);
}

// "14 Dec", under a day's bar.
std::string column_label(const LocalDay& day) {
  const auto parts = day_parts(day);
  return parts ? fmt::format("{} {}", parts->mday, parts->month) : day.date;
}

std::string part_class(const IdleParts& parts, std::size_t index) {
  if (index < parts.named.size()) return fmt::format("c{}", index);
  if (parts.other && index == parts.named.size()) return "other";
  return parts.owner && index == parts.named.size() + (parts.other ? 1 : 0) ? "owner" : "unc";
}

BarColumn idle_column(const DayFigures& day, const IdleParts& parts) {
  BarColumn column{column_label(day.day), {}, {}, !day.ran};
  const auto split = idle_split(parts, day.totals);
  const auto names = idle_part_names(parts);
  for (std::size_t part = 0; part < split.size(); ++part) {
    column.parts.push_back({split[part], part_class(parts, part),
                            fmt::format("{}: {} {}", day_label(day.day), isolated_text(names[part]),
                                        humanize_days(split[part]))});
  }
  return column;
}

BarColumn pings_column(const DayFigures& day) {
  const auto& totals = day.totals;
  const std::string label = day_label(day.day);
  const auto share = share_percent(totals);
  const auto median = totals.median_return_ms();
  return {
      column_label(day.day),
      {{totals.answered, "answered", fmt::format("{}: {} pings answered", label, totals.answered)},
       {totals.pings - totals.answered, "sent",
        fmt::format("{}: {} pings not answered", label, totals.pings - totals.answered)}},
      {share ? fmt::format("{}%", *share) : "", median ? return_words(*median) : ""},
      !day.ran};
}

}  // namespace

void idle_section(std::string& out, const Figures& figures) {
  const IdleParts parts = idle_parts(figures);
  BarChart chart;
  chart.heading = "Idle time per day, by class";
  chart.label = "idle time of each day, stacked by class";
  chart.empty_note = fmt::format("No idle time {}.", in_last_days_words(figures.days.size()));
  chart.unit = BarUnit::Duration;
  const auto days = chart_days(figures);
  // The columns' parts are the idle time's split; a day with none has
  // nothing to split.
  const bool idle = std::any_of(days.begin(), days.end(),
                                [](const DayFigures& day) { return day.totals.idle_ms != 0; });
  if (idle) {
    for (const auto& day : days) chart.columns.push_back(idle_column(day, parts));
  }
  const auto names = idle_part_names(parts);
  for (std::size_t i = 0; i < names.size(); ++i)
    chart.legend.push_back({swatch_rect(part_class(parts, i)), names[i]});
  bar_chart_section(out, chart);
}

void pings_section(std::string& out, const Figures& figures) {
  BarChart chart;
  chart.heading = "Pings per day, and how many brought the agent back";
  chart.label = "pings sent and answered each day";
  chart.empty_note = fmt::format("No pings {}.", in_last_days_words(figures.days.size()));
  chart.unit = BarUnit::Count;
  for (const auto& day : chart_days(figures)) chart.columns.push_back(pings_column(day));
  chart.figure_rows = {"answered", "median return"};
  chart.figures_elsewhere =
      "The share answered and the return times of each day are in the table below.";
  chart.legend = {{swatch_rect("answered"), "pings answered: work resumed before the next ping"},
                  {swatch_rect("sent"), "pings not answered"}};
  bar_chart_section(out, chart);
}

}  // namespace kelto

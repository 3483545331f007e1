// bar_chart: the section of the owner's page that draws one bar a column,
// the columns side by side, oldest left (the charts of the days' idle time
// and pings): a heading; a note in its place when no bar has height; the
// bars, each stacked from parts, on a scale of durations or of counts with
// gridlines; a label under each column that has room for one, the last in
// bold at the plot's right edge (today's, on a chart of days); rows of
// small figures under the labels where the columns are wide enough, else a
// note that says where they are; and a legend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/svg.hpp"

namespace kelto {

enum class BarUnit { Duration, Count };  // ms, or a count

struct BarPart {
  std::uint64_t value = 0;
  std::string css_class;
  std::string title;  // the tooltip
};

struct BarColumn {
  std::string label;
  std::vector<BarPart> parts;        // bottom first
  std::vector<std::string> figures;  // one for each of the chart's figure rows
  // kelto was not running then: a dashed line at its foot instead of a bar
  // of nothing, and the legend says what the line means.
  bool off = false;
};

struct BarChart {
  std::string heading;
  std::string label;       // what the picture shows, for a reader who cannot see it
  std::string empty_note;  // said instead when no bar has height
  BarUnit unit = BarUnit::Count;
  std::vector<BarColumn> columns;
  std::vector<std::string> figure_rows;  // the names of the rows under the labels
  std::string figures_elsewhere;         // said when the rows do not fit
  std::vector<LegendItem> legend;
};

void bar_chart_section(std::string& out, const BarChart& chart);

}  // namespace kelto

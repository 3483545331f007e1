#include "history/bar_chart.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "duration.hpp"
#include "history/markup.hpp"
#include "history/page_sections.hpp"

namespace kelto {

namespace {

constexpr double CHART_TOP = 14;
constexpr double CHART_H = 190;
constexpr double LABEL_ROW_H = 22;
constexpr double FIGURE_ROW_H = 20;
constexpr double BAR_SHARE = 0.72;  // of a column
constexpr double LABEL_W = 50;      // room one label ("14 Dec") needs
// On a phone the labels are drawn larger (see PAGE_STYLE), and fewer of
// them.
constexpr double NARROW_LABEL_W = 120;
// Room a figure's character takes (at the figures' size, a digit or
// wider), and the least space between two figures.
constexpr double FIGURE_CHAR_W = 7.5;
constexpr double FIGURE_GAP = 3;

// From seconds, for a young history's few minutes, to a day.
constexpr std::uint64_t DURATION_STEPS[] = {
    10 * SECOND_MS, 30 * SECOND_MS, MINUTE_MS,      2 * MINUTE_MS, 5 * MINUTE_MS,
    10 * MINUTE_MS, 15 * MINUTE_MS, 30 * MINUTE_MS, HOUR_MS,       2 * HOUR_MS,
    3 * HOUR_MS,    4 * HOUR_MS,    6 * HOUR_MS,    12 * HOUR_MS,  24 * HOUR_MS};
constexpr std::uint64_t COUNT_STEPS[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000};

// A duration as an axis shows it: "0", "30s", "1m30s", "30m", "2h".
std::string axis_duration(std::uint64_t ms) {
  if (ms == 0) return "0";
  if (ms % HOUR_MS == 0) return fmt::format("{}h", ms / HOUR_MS);
  // humanize would drop the seconds of "1m30s", a young history's step.
  return precise_duration(ms / SECOND_MS);
}

std::string axis_label(BarUnit unit, std::uint64_t value) {
  return unit == BarUnit::Duration ? axis_duration(value) : fmt::format("{}", value);
}

// A vertical axis: `steps` steps of `step` each, gridlines at each.
struct ValueAxis {
  std::uint64_t step = 1;
  std::uint64_t steps = 1;

  double y(std::uint64_t value) const {
    const double top = static_cast<double>(step * steps);
    return CHART_TOP + CHART_H - static_cast<double>(value) / top * CHART_H;
  }
};

// The first of the steps (ascending) that spans the largest value in at
// most five; past the last, a multiple of it.
ValueAxis value_axis(std::uint64_t largest, BarUnit unit) {
  const std::span<const std::uint64_t> steps = unit == BarUnit::Duration
                                                   ? std::span<const std::uint64_t>(DURATION_STEPS)
                                                   : std::span<const std::uint64_t>(COUNT_STEPS);
  std::uint64_t step = steps.back();
  for (const auto candidate : steps) {
    if (largest <= candidate * 5) {
      step = candidate;
      break;
    }
  }
  if (largest > step * 5) step = (largest + 4) / 5;
  return {step, std::max<std::uint64_t>(1, (largest + step - 1) / step)};
}

// The columns, oldest left.
struct Columns {
  double width = 0;
  std::size_t count = 0;

  double left(std::size_t index) const { return PLOT_X0 + width * static_cast<double>(index); }
  double middle(std::size_t index) const { return left(index) + width / 2; }
  // Every how many columns a label `label_w` wide fits.
  std::size_t every(double label_w) const {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(label_w / width)));
  }
};

std::uint64_t bar_height(const BarColumn& column) {
  std::uint64_t sum = 0;
  for (const auto& part : column.parts) sum += part.value;
  return sum;
}

std::uint64_t tallest(const BarChart& chart) {
  std::uint64_t most = 0;
  for (const auto& column : chart.columns) most = std::max(most, bar_height(column));
  return most;
}

double column_width(const BarChart& chart) {
  return PLOT_W / static_cast<double>(chart.columns.size());
}

// How many lines a row of figures takes so that each figure has room: one,
// two (every other column's figure a line lower, the last's on the first),
// or none when the columns are too narrow even for that.
std::size_t row_lines(const BarChart& chart, std::size_t row) {
  std::size_t widest = 0;
  for (const auto& column : chart.columns) widest = std::max(widest, column.figures[row].size());
  const double need = static_cast<double>(widest) * FIGURE_CHAR_W + FIGURE_GAP;
  const double width = column_width(chart);
  return need <= width ? 1 : need <= 2 * width ? 2 : 0;
}

std::size_t figure_lines(const BarChart& chart) {
  std::size_t lines = 0;
  for (std::size_t row = 0; row < chart.figure_rows.size(); ++row) lines += row_lines(chart, row);
  return lines;
}

bool all_rows_fit(const BarChart& chart) {
  for (std::size_t row = 0; row < chart.figure_rows.size(); ++row) {
    if (row_lines(chart, row) == 0) return false;
  }
  return true;
}

// The picture: the writer, the columns across and the values up.
class BarPlot {
 public:
  BarPlot(std::string& out, const BarChart& chart, double height)
      : chart_(chart),
        svg_(out, height, chart.label),
        columns_{column_width(chart), chart.columns.size()},
        axis_(value_axis(tallest(chart), chart.unit)) {}

  void gridlines() {
    for (std::uint64_t i = 0; i <= axis_.steps; ++i) {
      const double y = axis_.y(i * axis_.step);
      svg_.line({PLOT_X0, y}, {PLOT_X1, y}, "grid");
      svg_.text({PLOT_X0 - 8, y + 4}, Anchor::End, axis_label(chart_.unit, i * axis_.step));
    }
  }

  void bars() {
    const double inset = columns_.width * (1 - BAR_SHARE) / 2;
    for (std::size_t i = 0; i < columns_.count; ++i) {
      std::uint64_t below = 0;
      for (const auto& part : chart_.columns[i].parts) {
        const double top = axis_.y(below + part.value);
        const double bottom = axis_.y(below);
        below += part.value;
        if (bottom - top <= 0) continue;
        svg_.rect({columns_.left(i) + inset, top, columns_.width * BAR_SHARE, bottom - top},
                  part.css_class, part.title);
      }
    }
  }

  // A dashed line at the foot of each column kelto did not see.
  void off_marks() {
    const double inset = columns_.width * (1 - BAR_SHARE) / 2;
    const double y = CHART_TOP + CHART_H - 2;
    for (std::size_t i = 0; i < columns_.count; ++i) {
      if (!chart_.columns[i].off) continue;
      svg_.line({columns_.left(i) + inset, y}, {columns_.left(i) + columns_.width - inset, y},
                "off");
    }
  }

  // A label under the columns that have room for it, counted back from the
  // last, which always has one; on a phone only every so many of them, so
  // that each label a phone shows is one of those a desktop shows. The last
  // ends at the plot's edge rather than run past it.
  void labels() {
    const double y = CHART_TOP + CHART_H + 16;
    const std::size_t wide = columns_.every(LABEL_W);
    const std::size_t narrow = wide * columns_.every(NARROW_LABEL_W / static_cast<double>(wide));
    for (std::size_t i = 0; i + 1 < columns_.count; ++i) {
      const std::size_t back = columns_.count - 1 - i;
      // The last label, drawn left of the plot's edge, takes about one
      // label's room, and this one half of its own.
      const double room = (PLOT_X1 - columns_.middle(i)) / 1.5;
      if (back % wide != 0 || room < LABEL_W) continue;
      const bool minor = back % narrow != 0 || room < NARROW_LABEL_W;
      svg_.text({columns_.middle(i), y}, Anchor::Middle, chart_.columns[i].label,
                minor ? "minor" : "");
    }
    svg_.text({PLOT_X1, y}, Anchor::End, chart_.columns.back().label, "today");
  }

  // Under the labels, each row of figures that has room, named on the
  // left.
  void figure_rows() {
    double y = CHART_TOP + CHART_H + LABEL_ROW_H + 14;
    for (std::size_t row = 0; row < chart_.figure_rows.size(); ++row) {
      const std::size_t lines = row_lines(chart_, row);
      if (lines == 0) continue;
      svg_.text({PLOT_X0 - 8, y}, Anchor::End, chart_.figure_rows[row], "figure");
      for (std::size_t i = 0; i < columns_.count; ++i) {
        const auto line = static_cast<double>((columns_.count - 1 - i) % lines);
        svg_.text({columns_.middle(i), y + FIGURE_ROW_H * line}, Anchor::Middle,
                  chart_.columns[i].figures[row], "figure");
      }
      y += FIGURE_ROW_H * static_cast<double>(lines);
    }
  }

  void close() { svg_.close(); }

 private:
  const BarChart& chart_;
  Svg svg_;
  Columns columns_;
  ValueAxis axis_;
};

}  // namespace

void bar_chart_section(std::string& out, const BarChart& chart) {
  put(out, "<h2>{}</h2>\n", escaped(chart.heading));
  if (chart.columns.empty() || tallest(chart) == 0) {
    put(out, "<p class=\"note\">{}</p>\n", escaped(chart.empty_note));
    return;
  }
  const double rows_h = FIGURE_ROW_H * static_cast<double>(figure_lines(chart));
  BarPlot plot(out, chart, CHART_TOP + CHART_H + LABEL_ROW_H + rows_h);
  plot.gridlines();
  plot.bars();
  plot.off_marks();
  plot.labels();
  plot.figure_rows();
  plot.close();
  std::vector<LegendItem> legend = chart.legend;
  if (std::any_of(chart.columns.begin(), chart.columns.end(),
                  [](const BarColumn& column) { return column.off; })) {
    legend.push_back(
        {"<line x1=\"1\" y1=\"7\" x2=\"17\" y2=\"7\" class=\"off\"/>", "kelto not running"});
  }
  put_legend(out, legend);
  if (!all_rows_fit(chart))
    put(out, "<p class=\"note\">{}</p>\n", escaped(chart.figures_elsewhere));
}

}  // namespace kelto

// The timeline of the owner's page: the last days a row each, busy and
// idle spans across the hours (paused and delayed hatched over the idle),
// ping ticks above each row and return marks below it, the line of now.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "history/figure_words.hpp"
#include "history/markup.hpp"
#include "history/page_sections.hpp"
#include "history/svg.hpp"

namespace kelto {

namespace {

// Timeline rows: ping ticks in a lane above the bar (an answered ping's
// tick twice as tall as one that went unanswered), return marks in a lane
// below it.
constexpr double AXIS_H = 30;
constexpr double ROW_H = 46;
constexpr double BAR_Y = 15;
constexpr double BAR_H = 16;
constexpr double TICK_H = 12;
constexpr double SHORT_TICK_H = 6;
// Rects closer than this (in viewBox units) are drawn as one: a busy day
// holds more spans than a row has room for.
constexpr double JOIN_GAP = 0.25;
constexpr double MIN_RECT_W = 0.6;
// Marks closer than this to the last of their kind are drawn once: a return
// mark is 7 units wide, and unanswered ticks packed tighter than this read
// as a solid band rather than as pings.
constexpr double MARK_GAP = 3;
constexpr double SHORT_TICK_GAP = 1.8;
constexpr double RETURN_MARK_W = 7;
// A timeline of one day whose events span at most this long shows that span
// rather than the whole day, so that the first hours of a history read.
constexpr std::uint64_t ZOOM_MAX_MS = 12 * HOUR_MS;
// A zoomed timeline has at most this many steps between its gridlines.
constexpr std::uint64_t ZOOM_STEPS = 8;
// The part of a day the rows show, as ms from the day's start, and where
// an instant goes across a row: one scale for all rows. A whole day is
// set by the longest day shown (25 hours on the day the clocks go back).
// Times of day are read as ms from midnight: on the day the clocks change,
// those after the change read an hour off.
struct RowWindow {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = DAY_MS;
  std::uint64_t step_ms = 3 * HOUR_MS;  // between gridlines
  std::uint64_t label_every = 2;        // gridlines, counted from the first
  double per_ms = PLOT_W / static_cast<double>(DAY_MS);

  double x(const LocalDay& day, std::uint64_t at) const {
    const std::uint64_t length = day.end_ms > day.start_ms ? day.end_ms - day.start_ms : 0;
    const std::uint64_t offset = at > day.start_ms ? at - day.start_ms : 0;
    const std::uint64_t shown =
        std::clamp(offset, from_ms, std::max(from_ms, std::min(to_ms, length)));
    return PLOT_X0 + static_cast<double>(shown - from_ms) * per_ms;
  }
  bool zoomed() const { return to_ms - from_ms < DAY_MS; }
};

// The first row worth showing: the earlier of the first that holds
// anything and the one the history began on. Rows before both are empty
// for want of a history, not of work.
std::size_t first_shown_row(const Figures& figures) {
  const auto& rows = figures.timeline;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool began = figures.first_ms && *figures.first_ms < rows[i].day.end_ms;
    if (began || !rows[i].spans.empty() || !rows[i].marks.empty()) return i;
  }
  return rows.empty() ? 0 : rows.size() - 1;
}

RowWindow whole_days(std::span<const DayTimeline> rows) {
  std::uint64_t longest = DAY_MS;
  for (const auto& row : rows) {
    if (row.day.end_ms > row.day.start_ms)
      longest = std::max(longest, row.day.end_ms - row.day.start_ms);
  }
  RowWindow window;
  window.to_ms = longest;
  window.per_ms = PLOT_W / static_cast<double>(longest);
  return window;
}

// What one row holds, as ms from its day's start; none when it is empty.
std::optional<std::pair<std::uint64_t, std::uint64_t>> row_extent(const DayTimeline& row,
                                                                  std::uint64_t now) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> extent;
  const auto take = [&](std::uint64_t from, std::uint64_t to) {
    from = std::max(from, row.day.start_ms) - row.day.start_ms;
    to = std::max(to, row.day.start_ms) - row.day.start_ms;
    extent = extent ? std::pair{std::min(extent->first, from), std::max(extent->second, to)}
                    : std::pair{from, to};
  };
  for (const auto& span : row.spans) take(span.from_ms, span.to_ms);
  for (const auto& mark : row.marks) take(mark.at_ms, mark.at_ms);
  if (extent && now >= row.day.start_ms && now < row.day.end_ms) take(now, now);
  return extent;
}

// A lone day (a history's first) shows the span its events cover, between
// gridlines a whole step apart; a day with more in it, the whole day.
RowWindow row_window(std::span<const DayTimeline> rows, std::uint64_t now) {
  const RowWindow whole = whole_days(rows);
  if (rows.size() != 1) return whole;
  const auto extent = row_extent(rows.front(), now);
  if (!extent || extent->second - extent->first > ZOOM_MAX_MS) return whole;
  static constexpr std::uint64_t STEPS_MS[] = {MINUTE_MS,      2 * MINUTE_MS,  5 * MINUTE_MS,
                                               10 * MINUTE_MS, 15 * MINUTE_MS, 30 * MINUTE_MS,
                                               HOUR_MS,        2 * HOUR_MS};
  for (const std::uint64_t step : STEPS_MS) {
    const std::uint64_t from = extent->first / step * step;
    const std::uint64_t to = std::max(from + step, (extent->second + step - 1) / step * step);
    if ((to - from) / step > ZOOM_STEPS) continue;
    RowWindow window{from, std::min(to, whole.to_ms), step, 1, 0};
    window.per_ms = PLOT_W / static_cast<double>(window.to_ms - window.from_ms);
    return window;
  }
  return whole;
}

// The rects of one kind of span in a row, joined where they touch.
class RectRun {
 public:
  explicit RectRun(std::string_view css_class) : css_class_(css_class) {}

  void add(double x0, double x1) {
    if (!runs_.empty() && x0 <= runs_.back().second + JOIN_GAP) {
      runs_.back().second = std::max(runs_.back().second, x1);
    } else {
      runs_.emplace_back(x0, x1);
    }
  }
  void draw(Svg& svg, double y) const {
    for (const auto& [from, to] : runs_)
      svg.rect({from, y, std::max(to - from, MIN_RECT_W), BAR_H}, css_class_);
  }

 private:
  std::string_view css_class_;
  std::vector<std::pair<double, double>> runs_;
};

std::size_t span_layer(SpanKind kind) {
  switch (kind) {
    case SpanKind::Busy:
      return 0;
    case SpanKind::Idle:
      return 1;
    case SpanKind::Paused:
      return 2;
    case SpanKind::Delayed:
      return 3;
  }
  return 1;
}

// "09:30" for a time of day given as ms from midnight.
std::string clock_label(std::uint64_t offset_ms) {
  return fmt::format("{:02}:{:02}", offset_ms / HOUR_MS, offset_ms % HOUR_MS / MINUTE_MS);
}

// The picture of the rows: the writer, where an instant goes across a
// row, and now.
class TimelinePlot {
 public:
  TimelinePlot(std::string& out, std::size_t rows, const RowWindow& window, std::uint64_t now)
      : svg_(out, bottom(rows) + 4,
             "busy and idle time of each of the last days, with pings and returns"),
        window_(window),
        now_(now) {}

  static double bottom(std::size_t rows) { return AXIS_H + ROW_H * static_cast<double>(rows); }

  // The hatches of paused and delayed time over the idle grey: stripes of
  // two hues, leaning opposite ways, so that the two read apart at a glance
  // and on a phone's small bars.
  void hatch_patterns() {
    svg_.raw(
        "<defs>\n"
        "<pattern id=\"paused\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" class=\"idle\"/>"
        "<rect width=\"3\" height=\"6\" class=\"paused-stripe\"/></pattern>\n"
        "<pattern id=\"delayed\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(-45)\"><rect width=\"6\" height=\"6\" class=\"idle\"/>"
        "<rect width=\"3\" height=\"6\" class=\"delayed-stripe\"/></pattern>\n"
        "</defs>\n");
  }

  void axis(std::size_t rows) {
    const std::uint64_t steps = (window_.to_ms - window_.from_ms) / window_.step_ms;
    for (std::uint64_t i = 0; i <= steps; ++i) {
      const double x = PLOT_X0 + static_cast<double>(i * window_.step_ms) * window_.per_ms;
      svg_.line({x, AXIS_H - 6}, {x, bottom(rows)}, "grid");
      if (i % window_.label_every == 0) {
        // The ends would not fit the larger labels of a phone.
        const bool end = i == 0 || i + window_.label_every > steps;
        svg_.text({x, AXIS_H - 10}, Anchor::Middle,
                  clock_label(window_.from_ms + i * window_.step_ms), end ? "minor" : "");
      }
    }
  }

  // A row: the dashed line of time kelto did not see (up to now, on
  // today's row), the spans over it, the line of now, and the marks over
  // all.
  void row(const DayTimeline& row, std::size_t index, bool today) {
    const double bar_y = AXIS_H + ROW_H * static_cast<double>(index) + BAR_Y;
    row_label(row.day, bar_y + BAR_H - 3, today);
    const bool now_in_row = now_ >= row.day.start_ms && now_ < row.day.end_ms;
    const double start_x = window_.x(row.day, row.day.start_ms);
    const double end_x = window_.x(row.day, now_in_row ? now_ : row.day.end_ms);
    const double middle = bar_y + BAR_H / 2;
    if (end_x > start_x) svg_.line({start_x, middle}, {end_x, middle}, "off");
    spans(row, bar_y);
    if (now_in_row) svg_.line({end_x, bar_y - 2}, {end_x, bar_y + BAR_H + 2}, "now");
    marks(row, bar_y);
  }

  void close() { svg_.close(); }

 private:
  // "Wed 9 Dec", the month left out on a phone.
  void row_label(const LocalDay& day, double y, bool today) {
    const auto parts = day_parts(day);
    const std::string shown =
        parts ? fmt::format("{} {}", parts->weekday, parts->mday) : escaped(day.date);
    const std::string month = parts ? fmt::format(" {}", parts->month) : "";
    svg_.raw(
        fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\"{}>{}<tspan "
                    "class=\"month\">{}</tspan></text>\n",
                    num(PLOT_X0 - 10), num(y), today ? " class=\"today\"" : "", shown, month));
  }

  // Busy and idle first, then the paused and delayed parts over the idle.
  void spans(const DayTimeline& row, double y) {
    std::array<RectRun, 4> layers{RectRun("busy"), RectRun("idle"), RectRun("paused"),
                                  RectRun("delayed")};
    for (const auto& span : row.spans) {
      layers[span_layer(span.kind)].add(window_.x(row.day, span.from_ms),
                                        window_.x(row.day, span.to_ms));
    }
    for (const auto& layer : layers) layer.draw(svg_, y);
  }

  // Pings as ticks above the bar, returns as marks below it: a triangle
  // pointing up at the bar, filled for a return a ping drew, an outline for
  // one that came with no ping. Marks that would land on one another are
  // drawn once.
  void marks(const DayTimeline& row, double y) {
    std::array<double, 4> last_x{-MARK_GAP, -MARK_GAP, -MARK_GAP, -MARK_GAP};
    for (const auto& mark : row.marks) {
      const double x = window_.x(row.day, mark.at_ms);
      const bool ping = mark.kind == MarkKind::Ping;
      const std::size_t slot = (ping ? 0 : 2) + (mark.answered ? 1 : 0);
      const double gap = !ping ? MARK_GAP : mark.answered ? MIN_RECT_W : SHORT_TICK_GAP;
      if (x - last_x[slot] < gap) continue;
      last_x[slot] = x;
      if (ping) {
        svg_.line({x, y - 1 - (mark.answered ? TICK_H : SHORT_TICK_H)}, {x, y - 1},
                  mark.answered ? "tick hit" : "tick");
      } else {
        svg_.triangle({x, y + BAR_H + 1.5}, RETURN_MARK_W, mark.answered ? "ret" : "ret-bare");
      }
    }
  }

  Svg svg_;
  RowWindow window_;
  std::uint64_t now_;
};

bool timeline_empty(std::span<const DayTimeline> rows) {
  return std::all_of(rows.begin(), rows.end(),
                     [](const DayTimeline& row) { return row.spans.empty() && row.marks.empty(); });
}

const LegendItem LEGEND[] = {
    {swatch_rect("busy"), "busy"},
    {swatch_rect("idle"), "idle"},
    {swatch_rect("paused"), "idle, pings paused"},
    {swatch_rect("delayed"), "idle, pings delayed"},
    {"<line x1=\"9\" y1=\"1\" x2=\"9\" y2=\"13\" class=\"tick hit\"/>",
     "ping answered: work resumed after it"},
    {"<line x1=\"9\" y1=\"7\" x2=\"9\" y2=\"13\" class=\"tick\"/>", "ping not answered"},
    {"<path d=\"M9 3l-4.5 8h9z\" class=\"ret\"/>", "return to work after a ping"},
    {"<path d=\"M9 3l-4.5 8h9z\" class=\"ret-bare\"/>", "return with no ping"},
    {"<line x1=\"1\" y1=\"7\" x2=\"17\" y2=\"7\" class=\"off\"/>", "kelto not running"},
    {"<line x1=\"9\" y1=\"1\" x2=\"9\" y2=\"13\" class=\"now\"/>", "now"},
};

std::string timeline_heading(std::size_t rows, const RowWindow& window) {
  if (window.zoomed()) {
    return window.step_ms < HOUR_MS ? "Today, minute by minute" : "Today, hour by hour";
  }
  return rows == 1 ? "Today, hour by hour" : fmt::format("The last {} days, hour by hour", rows);
}

}  // namespace

void timeline_section(std::string& out, const Figures& figures) {
  const std::span<const DayTimeline> rows =
      std::span(figures.timeline).subspan(first_shown_row(figures));
  if (timeline_empty(rows)) {
    put(out, "<h2>The last {} days, hour by hour</h2>\n", figures.timeline.size());
    out += "<p class=\"note\">Nothing was seen in these days: kelto was not running.</p>\n";
    return;
  }
  const RowWindow window = row_window(rows, figures.now_ms);
  put(out, "<h2>{}</h2>\n", timeline_heading(rows.size(), window));
  TimelinePlot plot(out, rows.size(), window, figures.now_ms);
  plot.hatch_patterns();
  plot.axis(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) plot.row(rows[i], i, i + 1 == rows.size());
  plot.close();
  put_legend(out, LEGEND);
}

}  // namespace kelto

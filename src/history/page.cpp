#include "history/page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "duration.hpp"
#include "history/figure_words.hpp"
#include "text.hpp"

namespace kelto {

namespace {

// The pictures share one width of their own (the viewBox), scaled to the
// page's; day labels and axis labels sit left of the plots.
constexpr double VIEW_W = 960;
constexpr double PLOT_X0 = 100;
constexpr double PLOT_X1 = 938;
constexpr double PLOT_W = PLOT_X1 - PLOT_X0;
constexpr std::uint64_t SECOND_MS = 1000;
constexpr std::uint64_t MINUTE_MS = 60 * SECOND_MS;
constexpr std::uint64_t HOUR_MS = 60 * MINUTE_MS;
constexpr std::uint64_t DAY_MS = 24 * HOUR_MS;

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
// A timeline of one day whose events span at most this long shows that span
// rather than the whole day, so that the first hours of a history read.
constexpr std::uint64_t ZOOM_MAX_MS = 12 * HOUR_MS;
// A zoomed timeline has at most this many steps between its gridlines.
constexpr std::uint64_t ZOOM_STEPS = 8;
// A bar chart shows at least this many days, so that a young history's few
// bars keep the width of a week's.
constexpr std::size_t CHART_MIN_DAYS = 7;

// Bar charts over the days.
constexpr double CHART_TOP = 14;
constexpr double CHART_H = 190;
constexpr double DATE_ROW_H = 22;
constexpr double FIGURE_ROW_H = 20;
constexpr double BAR_SHARE = 0.72;   // of a day's column
constexpr double DATE_LABEL_W = 50;  // room one date label needs
// On a phone the labels are drawn larger (see STYLE), and fewer of them.
constexpr double NARROW_DATE_LABEL_W = 120;
constexpr double FIGURE_LABEL_W = 26;  // room a share or a return time needs

// Colours: busy green and idle slate; what a ping did in blue (answered,
// and the return it drew) or orange (not answered), alike in the timeline
// and in the chart of pings; the classes in hues of their own. Where
// kelto was not running, a row has only a dashed line: no grey that could
// pass for idle.
constexpr std::string_view STYLE = R"(
:root { color-scheme: light dark;
  --bg: #fbfbfa; --fg: #1f2430; --muted: #5d6673; --grid: #e3e6ea; --off: #9aa2ad;
  --busy: #2e8b61; --idle: #aab4c2; --hatch: #4f5866; --ping: #d9700f; --ret: #2559c2;
  --c0: #2f6fd6; --c1: #e39d14; --c2: #1f9e78; --c3: #c4579c; --c4: #58b3e8; --c5: #7d62c9;
  --other: #8d6e52; --owner: #7b8494; --unc: #c3c9d2; --sent: #f2b47a; --now: #c8283c; }
@media (prefers-color-scheme: dark) { :root {
  --bg: #15181d; --fg: #e6e8eb; --muted: #a1a9b4; --grid: #2e343c; --off: #69717d;
  --busy: #3db57f; --idle: #566173; --hatch: #c9d0da; --ping: #ff9a3d; --ret: #7aa7ff;
  --c0: #6a9cf0; --c1: #f2b84b; --c2: #45c49b; --c3: #e184bd; --c4: #86cdf3; --c5: #a892ec;
  --other: #b8977a; --owner: #8a93a3; --unc: #4a525e; --sent: #e58a3c; --now: #ff5c70; } }
body { margin: 0; background: var(--bg); color: var(--fg);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
.page { max-width: 980px; margin: 0 auto; padding: 12px 16px 32px; }
h1 { font-size: 1.55em; line-height: 1.2; margin: 0.4em 0 0.1em; overflow-wrap: anywhere; }
h2 { font-size: 1.1em; margin: 1.8em 0 0.4em; }
.covered, .note, .footer { color: var(--muted); }
.covered { margin: 0 0 0.8em; }
.early, .holdout { border-left: 3px solid var(--ret); padding: 2px 0 2px 10px; margin: 0.6em 0 1em; }
.summary { margin: 0.25em 0; font-size: 1.05em; }
.empty { font-size: 1.1em; max-width: 40em; }
svg.chart { display: block; width: 100%; height: auto; }
svg text { fill: var(--muted); font-size: 12px; font-family: inherit; }
svg text.today { fill: var(--fg); font-weight: bold; }
.grid { stroke: var(--grid); stroke-width: 1; }
.off { stroke: var(--off); stroke-width: 1.5; stroke-dasharray: 4 3; }
.busy { fill: var(--busy); }
.idle { fill: var(--idle); }
.paused { fill: url(#paused); }
.delayed { fill: url(#delayed); }
.hatch { stroke: var(--hatch); stroke-width: 1.6; }
.hatch.thin { stroke-width: 0.8; }
.tick { stroke: var(--ping); stroke-width: 1.4; }
.tick.hit { stroke: var(--ret); stroke-width: 2; }
.legend .tick { stroke-width: 2.5; }
.ret { fill: var(--ret); }
.ret-bare { fill: none; stroke: var(--muted); stroke-width: 1.3; }
.now { stroke: var(--now); stroke-width: 2.5; }
.c0 { fill: var(--c0); } .c1 { fill: var(--c1); } .c2 { fill: var(--c2); }
.c3 { fill: var(--c3); } .c4 { fill: var(--c4); } .c5 { fill: var(--c5); }
.other { fill: var(--other); } .owner { fill: var(--owner); } .unc { fill: var(--unc); }
.sent { fill: var(--sent); } .answered { fill: var(--ret); }
.legend { display: flex; flex-wrap: wrap; gap: 4px 18px; list-style: none; padding: 0;
  margin: 8px 0 0; font-size: 0.9em; color: var(--muted); }
.legend li { display: flex; align-items: center; gap: 6px; min-width: 0;
  overflow-wrap: anywhere; }
.legend svg { width: 18px; height: 14px; flex: none; }
.tables { display: flex; flex-wrap: wrap; gap: 16px 24px; align-items: flex-start; }
.scroll { overflow-x: auto; max-width: 100%; border: 1px solid var(--grid); border-radius: 6px; }
table { border-collapse: separate; border-spacing: 0; white-space: nowrap; font-size: 0.88em;
  font-variant-numeric: tabular-nums; }
caption { text-align: left; font-weight: 600; padding: 6px 9px 2px; }
th, td { padding: 4px 9px; text-align: right; border-bottom: 1px solid var(--grid); }
thead th { vertical-align: bottom; color: var(--muted); font-weight: 600; }
tbody th, tfoot th { text-align: left; font-weight: normal; }
tfoot th, tfoot td { font-weight: 600; }
th.day { position: sticky; left: 0; background: var(--bg); text-align: left; }
.footer { margin-top: 1.6em; font-size: 0.9em; }
svg text.figure { font-size: 11px; }
@media (max-width: 640px) {
  body { font-size: 14px; }
  .page { padding: 8px 10px 24px; }
  svg text { font-size: 24px; }
  svg text.minor, svg text.figure, svg tspan.month { display: none; }
  svg.chart .tick { stroke-width: 2.6; transform: translateY(-4px); }
  svg.chart .tick.hit { stroke-width: 4; }
  svg.chart .now { stroke-width: 5; }
  svg.chart .off { stroke-width: 3; stroke-dasharray: 8 6; }
  svg.chart :is(.busy, .idle, .paused, .delayed) { transform-box: fill-box;
    transform-origin: 50% 50%; transform: scaleY(1.5); }
  svg.chart :is(.ret, .ret-bare) { transform-box: fill-box; transform-origin: 50% 0;
    transform: translateY(4px) scale(1.5); }
  .tables { gap: 12px; }
  .tables, .scroll, table { width: 100%; }
  table { font-size: 0.82em; }
  th, td { padding: 4px 3px; }
  thead th, tfoot th { white-space: normal; } }
)";

template <typename... Args>
void put(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// The entity a character with a meaning in markup stands as; empty for
// any other.
std::string_view entity(char c) {
  switch (c) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

// Text that is safe in an XML and HTML text node and in a quoted attribute:
// the characters with a meaning are escaped, and what XML forbids (bytes
// that are no UTF-8, control characters, U+FFFE and U+FFFF) becomes U+FFFD.
std::string escaped(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size(); ++at) {
    const std::string_view tail = std::string_view(valid).substr(at);
    const auto c = static_cast<unsigned char>(valid[at]);
    if (tail.starts_with("\uFFFE") || tail.starts_with("\uFFFF")) {
      out += "\uFFFD";
      at += 2;
    } else if (c < 0x20 && c != '\t' && c != '\n') {
      out += "\uFFFD";
    } else if (const auto named = entity(valid[at]); !named.empty()) {
      out += named;
    } else {
      out.push_back(valid[at]);
    }
  }
  return out;
}

std::string num(double value) { return fmt::format("{:.1f}", value); }

// A duration as an axis shows it: "0", "30s", "1m30s", "30m", "2h".
std::string axis_duration(std::uint64_t ms) {
  if (ms == 0) return "0";
  if (ms % HOUR_MS == 0) return fmt::format("{}h", ms / HOUR_MS);
  // humanize would drop the seconds of "1m30s", a young history's step.
  return precise_duration(ms / SECOND_MS);
}

void open_svg(std::string& out, double height, std::string_view label) {
  put(out,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 {} {}\" "
      "role=\"img\" aria-label=\"{}\">\n",
      VIEW_W, num(height), escaped(label));
}

void text_at(std::string& out, double x, double y, std::string_view anchor, std::string_view text,
             std::string_view css_class = "") {
  put(out, "<text x=\"{}\" y=\"{}\" text-anchor=\"{}\"{}>{}</text>\n", num(x), num(y), anchor,
      css_class.empty() ? "" : fmt::format(" class=\"{}\"", css_class), escaped(text));
}

void line_at(std::string& out, double x1, double y1, double x2, double y2,
             std::string_view css_class) {
  put(out, "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" class=\"{}\"/>\n", num(x1), num(y1),
      num(x2), num(y2), css_class);
}

// ---- the timeline of the last days, a row per day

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
struct RectRun {
  RectRun(std::string_view css, double top) : css_class(css), y(top) {}

  std::string_view css_class;
  double y = 0;
  double from = 0;
  double to = -1;  // none while below from
  std::string drawn;

  void add(double x0, double x1) {
    if (to >= from && x0 <= to + JOIN_GAP) {
      to = std::max(to, x1);
      return;
    }
    flush();
    from = x0;
    to = x1;
  }
  void flush() {
    if (to < from) return;
    put(drawn, "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"{}\"/>\n", num(from),
        num(y), num(std::max(to - from, MIN_RECT_W)), num(BAR_H), css_class);
    to = from - 1;
  }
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

// Busy and idle first, then the paused and delayed parts over the idle.
void timeline_spans(std::string& out, const DayTimeline& row, const RowWindow& window, double y) {
  std::array<RectRun, 4> layers{RectRun("busy", y), RectRun("idle", y), RectRun("paused", y),
                                RectRun("delayed", y)};
  for (const auto& span : row.spans) {
    layers[span_layer(span.kind)].add(window.x(row.day, span.from_ms),
                                      window.x(row.day, span.to_ms));
  }
  for (auto& layer : layers) {
    layer.flush();
    out += layer.drawn;
  }
}

// A return mark: a triangle under the bar, pointing up at it; filled for a
// return a ping drew, an outline for one that came with no ping.
void return_mark(std::string& out, double x, double y, bool answered) {
  put(out, "<path d=\"M{} {}l-3.5 6h7z\" class=\"{}\"/>\n", num(x), num(y),
      answered ? "ret" : "ret-bare");
}

// Pings as ticks above the bar, returns as marks below it. Marks that
// would land on one another are drawn once.
void timeline_marks(std::string& out, const DayTimeline& row, const RowWindow& window, double y) {
  std::array<double, 4> last_x{-MARK_GAP, -MARK_GAP, -MARK_GAP, -MARK_GAP};
  for (const auto& mark : row.marks) {
    const double x = window.x(row.day, mark.at_ms);
    const bool ping = mark.kind == MarkKind::Ping;
    const std::size_t slot = (ping ? 0 : 2) + (mark.answered ? 1 : 0);
    const double gap = !ping ? MARK_GAP : mark.answered ? MIN_RECT_W : SHORT_TICK_GAP;
    if (x - last_x[slot] < gap) continue;
    last_x[slot] = x;
    if (ping) {
      line_at(out, x, y - 1 - (mark.answered ? TICK_H : SHORT_TICK_H), x, y - 1,
              mark.answered ? "tick hit" : "tick");
    } else {
      return_mark(out, x, y + BAR_H + 1.5, mark.answered);
    }
  }
}

// "09:30" for a time of day given as ms from midnight.
std::string clock_label(std::uint64_t offset_ms) {
  return fmt::format("{:02}:{:02}", offset_ms / HOUR_MS, offset_ms % HOUR_MS / MINUTE_MS);
}

void timeline_axis(std::string& out, const RowWindow& window, double bottom) {
  const std::uint64_t steps = (window.to_ms - window.from_ms) / window.step_ms;
  for (std::uint64_t i = 0; i <= steps; ++i) {
    const double x = PLOT_X0 + static_cast<double>(i * window.step_ms) * window.per_ms;
    line_at(out, x, AXIS_H - 6, x, bottom, "grid");
    if (i % window.label_every == 0) {
      // The ends would not fit the larger labels of a phone.
      const bool end = i == 0 || i + window.label_every > steps;
      text_at(out, x, AXIS_H - 10, "middle", clock_label(window.from_ms + i * window.step_ms),
              end ? "minor" : "");
    }
  }
}

// "Wed 9 Dec", the month left out on a phone.
void row_label(std::string& out, const LocalDay& day, double y, bool today) {
  const std::string label = escaped(day_label(day));
  const auto month = label.rfind(' ');
  put(out,
      "<text x=\"{}\" y=\"{}\" text-anchor=\"end\"{}>{}<tspan class=\"month\">{}</tspan></text>\n",
      num(PLOT_X0 - 10), num(y), today ? " class=\"today\"" : "", label.substr(0, month),
      month == std::string::npos ? "" : label.substr(month));
}

// A row: the dashed line of time kelto did not see (up to now, on today's
// row), the spans over it, the line of now, and the marks over all.
void timeline_row(std::string& out, const DayTimeline& row, std::size_t index, bool today,
                  const RowWindow& window, std::uint64_t now) {
  const double top = AXIS_H + ROW_H * static_cast<double>(index);
  const double bar_y = top + BAR_Y;
  row_label(out, row.day, bar_y + BAR_H - 3, today);
  const bool now_in_row = now >= row.day.start_ms && now < row.day.end_ms;
  const double start_x = window.x(row.day, row.day.start_ms);
  const double end_x = window.x(row.day, now_in_row ? now : row.day.end_ms);
  if (end_x > start_x) line_at(out, start_x, bar_y + BAR_H / 2, end_x, bar_y + BAR_H / 2, "off");
  timeline_spans(out, row, window, bar_y);
  if (now_in_row) line_at(out, end_x, bar_y - 2, end_x, bar_y + BAR_H + 2, "now");
  timeline_marks(out, row, window, bar_y);
}

// The hatches of paused and delayed time, drawn over the idle grey.
void hatch_patterns(std::string& out) {
  out +=
      "<defs>\n"
      "<pattern id=\"paused\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect width=\"5\" height=\"5\" class=\"idle\"/>"
      "<line x1=\"1\" y1=\"0\" x2=\"1\" y2=\"5\" class=\"hatch\"/></pattern>\n"
      "<pattern id=\"delayed\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(-45)\"><rect width=\"5\" height=\"5\" class=\"idle\"/>"
      "<line x1=\"1\" y1=\"0\" x2=\"1\" y2=\"5\" class=\"hatch thin\"/></pattern>\n"
      "</defs>\n";
}

bool timeline_empty(std::span<const DayTimeline> rows) {
  return std::all_of(rows.begin(), rows.end(),
                     [](const DayTimeline& row) { return row.spans.empty() && row.marks.empty(); });
}

void legend_item(std::string& out, std::string_view swatch, std::string_view label) {
  put(out,
      "<li><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 18 14\" "
      "aria-hidden=\"true\">{}</svg>{}</li>\n",
      swatch, escaped(label));
}

std::string swatch_rect(std::string_view css_class) {
  return fmt::format("<rect x=\"1\" y=\"2\" width=\"16\" height=\"10\" class=\"{}\"/>", css_class);
}

void timeline_legend(std::string& out) {
  out += "<ul class=\"legend\">\n";
  legend_item(out, swatch_rect("busy"), "busy");
  legend_item(out, swatch_rect("idle"), "idle");
  legend_item(out, swatch_rect("paused"), "idle, pings paused");
  legend_item(out, swatch_rect("delayed"), "idle, pings delayed");
  legend_item(out, "<line x1=\"9\" y1=\"1\" x2=\"9\" y2=\"13\" class=\"tick hit\"/>",
              "ping answered: work resumed after it");
  legend_item(out, "<line x1=\"9\" y1=\"7\" x2=\"9\" y2=\"13\" class=\"tick\"/>",
              "ping not answered");
  legend_item(out, "<path d=\"M9 3l-4.5 8h9z\" class=\"ret\"/>", "return to work after a ping");
  legend_item(out, "<path d=\"M9 3l-4.5 8h9z\" class=\"ret-bare\"/>", "return with no ping");
  legend_item(out, "<line x1=\"1\" y1=\"7\" x2=\"17\" y2=\"7\" class=\"off\"/>",
              "kelto not running");
  legend_item(out, "<line x1=\"9\" y1=\"1\" x2=\"9\" y2=\"13\" class=\"now\"/>", "now");
  out += "</ul>\n";
}

std::string timeline_heading(std::size_t rows, const RowWindow& window) {
  if (window.zoomed()) {
    return window.step_ms < HOUR_MS ? "Today, minute by minute" : "Today, hour by hour";
  }
  return rows == 1 ? "Today, hour by hour" : fmt::format("The last {} days, hour by hour", rows);
}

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
  const double bottom = AXIS_H + ROW_H * static_cast<double>(rows.size());
  open_svg(out, bottom + 4, "busy and idle time of each of the last days, with pings and returns");
  hatch_patterns(out);
  timeline_axis(out, window, bottom);
  for (std::size_t i = 0; i < rows.size(); ++i)
    timeline_row(out, rows[i], i, i + 1 == rows.size(), window, figures.now_ms);
  out += "</svg>\n";
  timeline_legend(out);
}

// ---- bar charts over the days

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
ValueAxis value_axis(std::uint64_t largest, std::span<const std::uint64_t> steps) {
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

// From seconds, for a young history's few minutes, to a day.
constexpr std::uint64_t DURATION_STEPS[] = {
    10 * SECOND_MS, 30 * SECOND_MS, MINUTE_MS,      2 * MINUTE_MS, 5 * MINUTE_MS,
    10 * MINUTE_MS, 15 * MINUTE_MS, 30 * MINUTE_MS, HOUR_MS,       2 * HOUR_MS,
    3 * HOUR_MS,    4 * HOUR_MS,    6 * HOUR_MS,    12 * HOUR_MS,  24 * HOUR_MS};
constexpr std::uint64_t COUNT_STEPS[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000};

// The days the charts show: those since the history began, and at least a
// week's worth.
std::span<const DayFigures> chart_days(const Figures& figures) {
  const std::span<const DayFigures> all(figures.days);
  const std::size_t count =
      std::min(all.size(), std::max(table_days(figures).size(), CHART_MIN_DAYS));
  return all.last(count);
}

// The columns of the days, oldest left.
struct DayColumns {
  double width = 0;
  std::size_t count = 0;

  double left(std::size_t index) const { return PLOT_X0 + width * static_cast<double>(index); }
  double bar_x(std::size_t index) const { return left(index) + width * (1 - BAR_SHARE) / 2; }
  double bar_w() const { return width * BAR_SHARE; }
  double middle(std::size_t index) const { return left(index) + width / 2; }
  // Every how many days a label fits; counted back from today, which always
  // has one.
  bool labelled(std::size_t index, double label_w) const {
    const auto every = static_cast<std::size_t>(std::ceil(label_w / width));
    return (count - 1 - index) % std::max<std::size_t>(every, 1) == 0;
  }
};

void value_gridlines(std::string& out, const ValueAxis& axis, std::string (*label)(std::uint64_t)) {
  for (std::uint64_t i = 0; i <= axis.steps; ++i) {
    const double y = axis.y(i * axis.step);
    line_at(out, PLOT_X0, y, PLOT_X1, y, "grid");
    text_at(out, PLOT_X0 - 8, y + 4, "end", label(i * axis.step));
  }
}

std::string count_label(std::uint64_t count) { return fmt::format("{}", count); }

// "14 Dec" under the days that have room for it. Today's ends at the
// plot's edge rather than run past it.
void date_labels(std::string& out, std::span<const DayFigures> days, const DayColumns& columns) {
  const double y = CHART_TOP + CHART_H + 16;
  for (std::size_t i = 0; i + 1 < columns.count; ++i) {
    // Today's label, drawn left of the plot's edge, takes about one label's
    // room, and this one half of its own.
    const double room = (PLOT_X1 - columns.middle(i)) / 1.5;
    if (!columns.labelled(i, DATE_LABEL_W) || room < DATE_LABEL_W) continue;
    const std::string label = day_label(days[i].day);
    const bool minor = !columns.labelled(i, NARROW_DATE_LABEL_W) || room < NARROW_DATE_LABEL_W;
    text_at(out, columns.middle(i), y, "middle", label.substr(label.find(' ') + 1),
            minor ? "minor" : "");
  }
  const std::string today = day_label(days.back().day);
  text_at(out, PLOT_X1, y, "end", today.substr(today.find(' ') + 1), "today");
}

void bar_rect(std::string& out, const DayColumns& columns, std::size_t index, double y_top,
              double y_bottom, std::string_view css_class, std::string_view title) {
  if (y_bottom - y_top <= 0) return;
  put(out,
      "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"{}\"><title>{}</title></rect>\n",
      num(columns.bar_x(index)), num(y_top), num(columns.bar_w()), num(y_bottom - y_top), css_class,
      escaped(title));
}

std::string part_class(const IdleParts& parts, std::size_t index) {
  if (index < parts.named.size()) return fmt::format("c{}", index);
  if (parts.other && index == parts.named.size()) return "other";
  return parts.owner && index == parts.named.size() + (parts.other ? 1 : 0) ? "owner" : "unc";
}

void idle_stack(std::string& out, const DayFigures& day, const IdleParts& parts,
                const DayColumns& columns, const ValueAxis& axis, std::size_t index) {
  const auto split = idle_split(parts, day.totals);
  const auto names = idle_part_names(parts);
  std::uint64_t below = 0;
  for (std::size_t part = 0; part < split.size(); ++part) {
    const std::string title =
        fmt::format("{}: {} {}", day_label(day.day), names[part], humanize_days(split[part]));
    bar_rect(out, columns, index, axis.y(below + split[part]), axis.y(below),
             part_class(parts, part), title);
    below += split[part];
  }
}

std::uint64_t most_idle(std::span<const DayFigures> days) {
  std::uint64_t most = 0;
  for (const auto& day : days) most = std::max(most, day.totals.idle_ms);
  return most;
}

void idle_legend(std::string& out, const IdleParts& parts) {
  out += "<ul class=\"legend\">\n";
  const auto names = idle_part_names(parts);
  for (std::size_t i = 0; i < names.size(); ++i) {
    legend_item(out, swatch_rect(part_class(parts, i)), names[i]);
  }
  out += "</ul>\n";
}

DayColumns day_columns(std::span<const DayFigures> days) {
  return {PLOT_W / static_cast<double>(days.size()), days.size()};
}

void idle_section(std::string& out, const Figures& figures, const IdleParts& parts) {
  put(out, "<h2>Idle time per day, by class</h2>\n");
  const auto days = chart_days(figures);
  const std::uint64_t most = most_idle(days);
  if (most == 0) {
    put(out, "<p class=\"note\">No idle time in the last {} days.</p>\n", figures.days.size());
    return;
  }
  const DayColumns columns = day_columns(days);
  const ValueAxis axis = value_axis(most, DURATION_STEPS);
  open_svg(out, CHART_TOP + CHART_H + DATE_ROW_H, "idle time of each day, stacked by class");
  value_gridlines(out, axis, axis_duration);
  for (std::size_t i = 0; i < columns.count; ++i) idle_stack(out, days[i], parts, columns, axis, i);
  date_labels(out, days, columns);
  out += "</svg>\n";
  idle_legend(out, parts);
}

void ping_bars(std::string& out, const DayFigures& day, const DayColumns& columns,
               const ValueAxis& axis, std::size_t index) {
  const auto& totals = day.totals;
  const std::string label = day_label(day.day);
  bar_rect(out, columns, index, axis.y(totals.pings), axis.y(totals.answered), "sent",
           fmt::format("{}: {} pings not answered", label, totals.pings - totals.answered));
  bar_rect(out, columns, index, axis.y(totals.answered), axis.y(0), "answered",
           fmt::format("{}: {} pings answered", label, totals.answered));
}

// Under the dates, a row of figures per day, named on the left.
void figure_row(std::string& out, std::span<const DayFigures> days, const DayColumns& columns,
                double y, std::string_view name, std::string (*figure)(const Totals&)) {
  text_at(out, PLOT_X0 - 8, y, "end", name, "figure");
  for (std::size_t i = 0; i < columns.count; ++i) {
    text_at(out, columns.middle(i), y, "middle", figure(days[i].totals), "figure");
  }
}

std::string share_figure(const Totals& totals) {
  const auto share = share_words(totals);
  return share ? share->substr(0, share->find(' ')) + "%" : "";
}

std::string median_figure(const Totals& totals) {
  const auto median = totals.median_return_ms();
  return median ? humanize_days(*median) : "";
}

std::uint64_t most_pings(std::span<const DayFigures> days) {
  std::uint64_t most = 0;
  for (const auto& day : days) most = std::max(most, day.totals.pings);
  return most;
}

void pings_legend(std::string& out, bool figure_rows) {
  out += "<ul class=\"legend\">\n";
  legend_item(out, swatch_rect("answered"), "pings answered: work resumed before the next ping");
  legend_item(out, swatch_rect("sent"), "pings not answered");
  out += "</ul>\n";
  if (!figure_rows) {
    out +=
        "<p class=\"note\">The share answered and the return times of each day are in the table "
        "below.</p>\n";
  }
}

void pings_section(std::string& out, const Figures& figures) {
  put(out, "<h2>Pings per day, and how many brought the agent back</h2>\n");
  const auto days = chart_days(figures);
  const std::uint64_t most = most_pings(days);
  if (most == 0) {
    put(out, "<p class=\"note\">No pings in the last {} days.</p>\n", figures.days.size());
    return;
  }
  const DayColumns columns = day_columns(days);
  const ValueAxis axis = value_axis(most, COUNT_STEPS);
  const bool figure_rows = columns.width >= FIGURE_LABEL_W;
  const double rows_h = figure_rows ? 2 * FIGURE_ROW_H : 0;
  open_svg(out, CHART_TOP + CHART_H + DATE_ROW_H + rows_h, "pings sent and answered each day");
  value_gridlines(out, axis, count_label);
  for (std::size_t i = 0; i < columns.count; ++i) ping_bars(out, days[i], columns, axis, i);
  date_labels(out, days, columns);
  if (figure_rows) {
    const double y = CHART_TOP + CHART_H + DATE_ROW_H + 14;
    figure_row(out, days, columns, y, "answered", share_figure);
    figure_row(out, days, columns, y + FIGURE_ROW_H, "median return", median_figure);
  }
  out += "</svg>\n";
  pings_legend(out, figure_rows);
}

// ---- the tables

// Three tables of few columns each rather than one wide one, so that each
// fits a phone's width: where the time went and what the pings did, a row
// per day then the last 7 and 30 days (side by side where the page is
// wide enough), then the idle time of each class. Each scrolls within its
// box should it still be too wide.
struct TableRow {
  std::string label;
  std::vector<std::string> cells;
};

void put_table(std::string& out, std::string_view caption, std::string_view first_head,
               std::span<const std::string_view> heads, std::span<const TableRow> rows,
               std::size_t totals) {
  put(out,
      "<div class=\"scroll\"><table>\n<caption>{}</caption>\n<thead><tr><th class=\"day\">{}</th>",
      caption, first_head);
  for (const auto head : heads) put(out, "<th>{}</th>", head);
  out += "</tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + totals == rows.size()) out += "</tbody>\n<tfoot>\n";
    put(out, "<tr><th class=\"day\" scope=\"row\">{}</th>", escaped(rows[i].label));
    for (const auto& cell : rows[i].cells) put(out, "<td>{}</td>", escaped(cell));
    out += "</tr>\n";
  }
  out += totals == 0 ? "</tbody>\n" : "</tfoot>\n";
  out += "</table></div>\n";
}

// A duration in a table: humanize_days' words, a dash for none.
std::string cell_duration(std::uint64_t ms) { return ms == 0 ? "—" : humanize_days(ms); }

std::vector<std::string> time_cells(const Totals& totals) {
  return {cell_duration(totals.busy_ms), cell_duration(totals.idle_ms),
          cell_duration(totals.filed_ms()), fmt::format("{}", totals.stretches),
          cell_duration(totals.longest_ms)};
}

std::vector<std::string> ping_cells(const Totals& totals) {
  const auto median = totals.median_return_ms();
  const auto p90 = totals.p90_return_ms();
  return {fmt::format("{}", totals.pings), fmt::format("{}", totals.answered),
          share_words(totals).value_or("—"), median ? return_words(*median) : "—",
          p90 ? return_words(*p90) : "—"};
}

// The rows of the days then of the last 7 and 30 days, each cell as `cells`
// words it.
std::vector<TableRow> day_rows(const Figures& figures,
                               std::vector<std::string> (*cells)(const Totals&)) {
  std::vector<TableRow> rows;
  for (const auto& day : table_days(figures))
    rows.push_back({day_label(day.day), cells(day.totals)});
  rows.push_back({"Last 7 days", cells(figures.last_7)});
  rows.push_back({"Last 30 days", cells(figures.last_30)});
  return rows;
}

void table_section(std::string& out, const Figures& figures, const IdleParts& parts) {
  static constexpr std::string_view TIME_HEADS[] = {"Busy", "Idle", "Filed", "Stretches",
                                                    "Longest"};
  static constexpr std::string_view PING_HEADS[] = {"Pings", "Answered", "Share", "Median return",
                                                    "p90 return"};
  static constexpr std::string_view CLASS_HEADS[] = {"Last 7 days", "Last 30 days"};
  out += "<h2>The figures</h2>\n<div class=\"tables\">\n";
  put_table(out, "Where the time went", "Day", TIME_HEADS, day_rows(figures, time_cells), 2);
  put_table(out, "What the pings did", "Day", PING_HEADS, day_rows(figures, ping_cells), 2);
  std::vector<TableRow> classes;
  const auto names = idle_part_names(parts);
  const auto week = idle_split(parts, figures.last_7);
  const auto month = idle_split(parts, figures.last_30);
  for (std::size_t i = 0; i < names.size(); ++i) {
    classes.push_back({names[i], {cell_duration(week[i]), cell_duration(month[i])}});
  }
  put_table(out, "Idle time by class", "Class", CLASS_HEADS, classes, 0);
  out +=
      "</div>\n"
      "<p class=\"note\">Idle time is split by the class its wait was filed under. A ping is "
      "answered when work resumed before the next ping; a return time runs from that ping to "
      "the return. Times are local.</p>\n";
}

// ---- the frame of the page

void open_page(std::string& out, const PageFacts& facts) {
  const std::string owner = escaped(facts.owner);
  put(out,
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
      "<meta name=\"color-scheme\" content=\"light dark\"/>\n"
      "<title>kelto — where {}&#39;s agent&#39;s time went</title>\n<style>{}</style>\n"
      "</head>\n<body>\n<div class=\"page\">\n"
      "<h1>Where {}&#39;s agent&#39;s time went</h1>\n",
      owner, STYLE, owner);
}

void covered_line(std::string& out, const Figures& figures) {
  put(out, "<p class=\"covered\">{}</p>\n", escaped(covered_words(figures)));
  if (const auto early = early_words(figures)) {
    put(out, "<p class=\"early\">{}</p>\n", escaped(*early));
  }
}

void holdout_line(std::string& out, const PageFacts& facts) {
  if (!facts.holdout_percent) return;
  put(out,
      "<p class=\"holdout\">A holdout is on: kelto holds back {} % of the pings that fall due, "
      "at random, as a fair test of whether pings help; the history keeps each one it held "
      "back.</p>\n",
      *facts.holdout_percent);
}

void summaries(std::string& out, const Figures& figures) {
  put(out, "<p class=\"summary\"><strong>Last 7 days:</strong> {}</p>\n",
      escaped(summary_line(figures.last_7)));
  put(out, "<p class=\"summary\"><strong>Last 30 days:</strong> {}</p>\n",
      escaped(summary_line(figures.last_30)));
}

void empty_body(std::string& out, const PageFacts& facts) {
  put(out,
      "<p class=\"empty\">No history yet: kelto has not kept anything about {}&#39;s agent so "
      "far.</p>\n<p class=\"note\">This page fills as kelto paces the agent: it keeps each idle "
      "stretch that ends, each ping and return to work, each classify, pause and delay, and "
      "draws them here.</p>\n",
      escaped(facts.owner));
}

void close_page(std::string& out, const PageFacts& facts) {
  put(out,
      "<p class=\"footer\">Written {} by kelto-shell {}; written again when an idle stretch "
      "ends or a wait on the owner begins.</p>\n"
      "</div>\n</body>\n</html>\n",
      escaped(facts.written), escaped(facts.version));
}

}  // namespace

std::string render_page(const Figures& figures, const PageFacts& facts) {
  std::string out;
  out.reserve(64 * 1024);
  open_page(out, facts);
  if (figures.events == 0) {
    empty_body(out, facts);
  } else {
    const IdleParts parts = idle_parts(figures);
    covered_line(out, figures);
    holdout_line(out, facts);
    summaries(out, figures);
    timeline_section(out, figures);
    if (!figures.days.empty()) {
      idle_section(out, figures, parts);
      pings_section(out, figures);
      table_section(out, figures, parts);
    }
  }
  close_page(out, facts);
  return out;
}

}  // namespace kelto

// Whether the pings help, on the owner's page: the answer set apart at the
// top, the steps' shares with their intervals drawn and the steps' tables,
// and this week against the last.
#include <algorithm>
#include <vector>

#include "history/effect.hpp"
#include "history/effect_words.hpp"
#include "history/markup.hpp"
#include "history/page_sections.hpp"
#include "history/svg.hpp"

namespace kelto {

namespace {

// A row of the chart of shares: a bar for the pings sent and, with a
// holdout, a thinner one under it for those held back; tall enough for a
// phone's larger labels, where only the sent pings' share is written.
constexpr double TOP = 8;
constexpr double ROW_H = 50;
constexpr double SENT_H = 13;
constexpr double HELD_H = 8;
constexpr double CAP_H = 8;  // the height of an interval's end caps
constexpr double AXIS_ROW_H = 26;
constexpr int GRID_PERCENTS[] = {0, 25, 50, 75, 100};

// All pings back within a minute ends short of the plot's edge, so that
// the share's words always fit right of its interval.
constexpr double SHARE_X1 = PLOT_X1 - 60;

double share_x(double share) {
  return PLOT_X0 + (SHARE_X1 - PLOT_X0) * std::clamp(share, 0.0, 1.0);
}

// Short, so that a phone's larger labels fit left of the plot.
std::string chart_label(std::optional<PingStep> step) {
  if (!step) return "all";
  if (*step == PingStep::Repeat) return "900 s";
  if (*step == PingStep::AfterDelay) return "delay";
  return step_label(step);
}

struct ShareRow {
  std::string label;
  std::string title;  // what the row stands for, for its tooltip
  std::optional<Estimate> sent;
  std::optional<Estimate> held;
};

std::vector<ShareRow> share_rows(const Effect& effect, bool holdout) {
  std::vector<ShareRow> rows;
  const auto add = [&](const StepEffect& step) {
    if (step.step == PingStep::AfterDelay && step.pings == 0 && step.holdout.held == 0) return;
    ShareRow row{chart_label(step.step), step_label(step.step), step.share, std::nullopt};
    if (holdout && step.holdout.held > 0) {
      row.held = wilson(step.holdout.held_returned, step.holdout.held);
    }
    rows.push_back(std::move(row));
  };
  for (const StepEffect& step : effect.steps) add(step);
  add(effect.all);
  return rows;
}

// A bar from no share to the share, its interval over it with end caps,
// and the share in words beside it.
void share_bar(Svg& svg, const Estimate& share, double y, double height, std::string_view css,
               std::string_view text_css, const std::string& title) {
  svg.rect({PLOT_X0, y, share_x(share.value) - PLOT_X0, height}, css, title);
  const double middle = y + height / 2;
  const double low = share_x(share.low);
  const double high = share_x(share.high);
  svg.line({low, middle}, {high, middle}, "whisker");
  for (const double x : {low, high}) {
    svg.line({x, middle - CAP_H / 2}, {x, middle + CAP_H / 2}, "whisker");
  }
  svg.text({high + 6, middle + 4}, Anchor::Start, share_cell(share).value_or(""), text_css);
}

void shares_chart(std::string& out, const Effect& effect, bool holdout) {
  const std::vector<ShareRow> rows = share_rows(effect, holdout);
  const double plot_bottom = TOP + ROW_H * static_cast<double>(rows.size());
  Svg svg(out, plot_bottom + AXIS_ROW_H,
          "the share of pings of each step followed by a return to work within a minute, with "
          "its 95 % interval");
  for (const int percent : GRID_PERCENTS) {
    const double x = share_x(percent / 100.0);
    svg.line({x, TOP - 4}, {x, plot_bottom}, "grid");
    svg.text({x, plot_bottom + 18}, Anchor::Middle, fmt::format("{} %", percent),
             percent == 0 || percent == 100 ? "minor" : "");
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ShareRow& row = rows[i];
    const double y = TOP + ROW_H * static_cast<double>(i);
    const bool last = i + 1 == rows.size();
    svg.text({PLOT_X0 - 10, y + SENT_H}, Anchor::End, row.label, last ? "today" : "");
    if (row.sent) {
      share_bar(svg, *row.sent, y + 4, SENT_H, "answered", "share",
                fmt::format("{}: {} of the pings sent back within a minute", row.title,
                            share_cell(row.sent).value_or("")));
    }
    if (row.held) {
      share_bar(svg, *row.held, y + 4 + SENT_H + 4, HELD_H, "heldbar", "share minor",
                fmt::format("{}: {} of the pings held back followed by a return within a minute",
                            row.title, share_cell(row.held).value_or("")));
    }
  }
  svg.close();
  std::vector<LegendItem> legend = {
      {swatch_rect("answered"), "pings sent: work resumed within a minute"}};
  if (holdout) {
    legend.push_back({swatch_rect("heldbar"), "pings held back: work resumed within a minute"});
  }
  legend.push_back(
      {"<line x1=\"2\" y1=\"7\" x2=\"16\" y2=\"7\" class=\"whisker\"/>"
       "<line x1=\"2\" y1=\"3\" x2=\"2\" y2=\"11\" class=\"whisker\"/>"
       "<line x1=\"16\" y1=\"3\" x2=\"16\" y2=\"11\" class=\"whisker\"/>",
       "95 % interval"});
  put_legend(out, legend);
}

}  // namespace

void answer_section(std::string& out, const Figures& figures) {
  const Headline answer = headline(figures);
  put(out, "<p class=\"answer\"><strong>{}</strong> {}</p>\n", escaped(answer.lead),
      escaped(answer.rest));
  if (const auto wait = owner_wait_words(figures)) {
    put(out, "<p class=\"owner-wait\">{}</p>\n", escaped(*wait));
  }
}

void steps_section(std::string& out, const Figures& figures) {
  if (!steps_shown(figures)) return;
  const Effect effect = effect_of(figures.last_30);
  const bool holdout = figures.last_30.held > 0;
  out +=
      "<h2>Each step of the pings, the last 30 days: how often work resumed within a minute</h2>\n";
  shares_chart(out, effect, holdout);
  out += "<div class=\"tables\">\n";
  put_table(out, step_table(figures));
  put_table(out, lift_table(figures));
  if (holdout) put_table(out, holdout_table(figures));
  out += "</div>\n";
  out +=
      "<p class=\"note\">The steps are the pings of a stretch by the wait before them: the first "
      "a minute into it, then 120 s, 300 s and every 900 s after, and the ping that ends a "
      "delay. The lift is how much more often the agent went back to work in the minute after a "
      "ping than in the minute just before it (before the first ping, the 30 s before it); "
      "since returns grow rarer as a wait ages, it leans against the ping: above 1 is evidence "
      "that pings help, not a measure of how much. A ping held back at random by a holdout is "
      "the fair comparison. “Answered” in the tables below means work resumed before the next "
      "ping, however long after.</p>\n";
}

void week_section(std::string& out, const Figures& figures) {
  if (!weeks_shown(figures)) return;
  out += "<h2>This week against the last</h2>\n<div class=\"tables\">\n";
  put_table(out, week_table(figures));
  out += "</div>\n";
}

}  // namespace kelto

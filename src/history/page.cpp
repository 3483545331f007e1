/*
 * Assembles the page by appending to one string in reading order, so the order of calls is the
 * order on screen. The opening leaves the page's div, body and html elements open for the closing
 * to end, and whatever runs between them must close its own elements. A history without events
 * takes a separate, shorter path between the same two ends.
 */
#include "history/page.hpp"

#include "history/figure_words.hpp"
#include "history/markup.hpp"
#include "history/page_sections.hpp"
#include "history/page_style.hpp"

namespace kelto {

namespace {

// The owner's name goes in twice, in two forms: a title can hold no element, so there it is
// isolated with characters and then escaped, while the heading takes ready markup that must not be
// escaped again. The style is passed as an argument, so its braces are not read as format fields,
// but it goes in unescaped and must itself be valid inside the element.
void open_page(std::string& out, const PageFacts& facts) {
  put(out,
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
      "<meta name=\"color-scheme\" content=\"light dark\"/>\n"
      "<title>kelto — where {}&#39;s agent&#39;s time went</title>\n<style>{}</style>\n"
      "</head>\n<body>\n<div class=\"page\">\n"
      "<h1>Where {}&#39;s agent&#39;s time went</h1>\n",
      escaped(isolated_text(facts.owner)), PAGE_STYLE, isolated_html(facts.owner));
}

void covered_line(std::string& out, const Figures& figures) {
  put(out, "<p class=\"covered\">{}</p>\n", escaped(covered_words(figures)));
  if (const auto early = early_words(figures)) {
    put(out, "<p class=\"early\">{}</p>\n", escaped(*early));
  }
}

void holdout_line(std::string& out, const PageFacts& facts) {
  // Tests whether a percentage is present, not its size: a value of 0 would still print the line.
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
      isolated_html(facts.owner));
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
  // Room set aside to spare regrowth while appending; a longer page still grows past it.
  out.reserve(64 * 1024);
  open_page(out, facts);
  if (figures.events == 0) {
    empty_body(out, facts);
  } else {
    // The answer comes first and its evidence after. The steps and week sections decide for
    // themselves whether to appear, and add nothing when their figures are not to be shown.
    answer_section(out, figures);
    covered_line(out, figures);
    holdout_line(out, facts);
    summaries(out, figures);
    steps_section(out, figures);
    week_section(out, figures);
    timeline_section(out, figures);
    // Events can exist while the list of days is empty; the daily charts and tables are then left
    // out, heading and all.
    if (!figures.days.empty()) {
      idle_section(out, figures);
      pings_section(out, figures);
      tables_section(out, figures);
    }
  }
  close_page(out, facts);
  return out;
}

}  // namespace kelto

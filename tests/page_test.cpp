#include "history/page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "figures_sample.hpp"
#include "history/effect_words.hpp"
#include "history/figure_words.hpp"

namespace kelto {
namespace {

using testing_util::sample_figures;

const PageFacts ADA{"ada", "16:40 2026-12-15", KELTO_PROJECT_VERSION};

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// The head of a row of the table of idle time by class.
std::string class_row(std::string_view name) {
  return fmt::format("<tr><th class=\"day\" scope=\"row\">{}</th>", name);
}

// What a reader of markup relies on, short of a real parser (the end-to-end
// test runs one): every tag is one the page means to write, every element
// is closed in order, and every ampersand starts an entity XML knows.
void expect_sound_markup(const std::string& page) {
  static const std::set<std::string> TAGS = {
      "html",  "head",  "meta",   "title", "style", "body",    "div",     "h1",
      "h2",    "p",     "strong", "svg",   "defs",  "pattern", "rect",    "line",
      "path",  "text",  "tspan",  "ul",    "li",    "table",   "caption", "thead",
      "tbody", "tfoot", "tr",     "th",    "td",    "details", "summary", "bdi"};
  static const std::regex TAG(R"(<(/?)([A-Za-z][A-Za-z0-9]*)[^>]*?(/?)>)");
  const auto body = page.substr(page.find("<html"));
  std::vector<std::string> open;
  for (std::sregex_iterator it(body.begin(), body.end(), TAG), end; it != end; ++it) {
    const std::string name = (*it)[2];
    EXPECT_TRUE(TAGS.contains(name)) << "unexpected tag <" << name << ">";
    if ((*it)[3] == "/") continue;
    if ((*it)[1] == "/") {
      ASSERT_FALSE(open.empty()) << "</" << name << "> closes nothing";
      ASSERT_EQ(open.back(), name) << "</" << name << "> closes <" << open.back() << ">";
      open.pop_back();
    } else {
      open.push_back(name);
    }
  }
  EXPECT_TRUE(open.empty()) << "<" << open.back() << "> never closed";
  static const std::regex STRAY_AMP(R"(&(?!(amp|lt|gt|quot|#39);))");
  EXPECT_FALSE(std::regex_search(page, STRAY_AMP)) << "an ampersand that starts no entity";
}

TEST(RenderPage, ShowsEveryDayAndEveryClass) {
  const Figures figures = sample_figures(30);
  const std::string page = render_page(figures, ADA);
  expect_sound_markup(page);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\""));
  EXPECT_NE(page.find("<title>kelto — where ada&#39;s agent&#39;s time went</title>"),
            std::string::npos);
  EXPECT_NE(page.find("The last 30 days: Mon 16 Nov to Tue 15 Dec 2026."), std::string::npos);
  EXPECT_NE(
      page.find(fmt::format("<strong>Last 7 days:</strong> {}", summary_line(figures.last_7))),
      std::string::npos);
  // A row per day in the tables of time and of pings; the timeline's rows
  // for the last 7 of them.
  for (const auto& day : figures.days) {
    SCOPED_TRACE(day.day.date);
    EXPECT_EQ(
        count(page, fmt::format("<th class=\"day\" scope=\"row\">{}</th>", day_label(day.day))),
        2u);
  }
  for (const auto& row : figures.timeline) {
    const std::string label = day_label(row.day);
    const auto month = label.rfind(' ');
    const std::string drawn =
        label.substr(0, month) + "<tspan class=\"month\">" + label.substr(month) + "</tspan>";
    EXPECT_EQ(count(page, drawn), 1u) << label;
  }
  // Each class in the legend, a row of the table of classes and of this
  // week against the last, and the bars' tooltips.
  for (const auto& name : figures.classes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(count(page, "</svg>" + name + "</li>"), 1u);
    EXPECT_EQ(count(page, class_row(name)), 2u);
    EXPECT_GT(count(page, ": " + name + " "), 0u);
  }
  EXPECT_EQ(count(page, class_row("unclassified")), 2u);
  EXPECT_EQ(count(page, class_row("other classes")), 0u);
  EXPECT_NE(page.find("Written 16:40 2026-12-15 by kelto-shell " KELTO_PROJECT_VERSION),
            std::string::npos);
  // Nothing that runs, nothing fetched.
  for (const char* part : {"<script", "<link", "href", "src=", "https:", "@import", "url(h"}) {
    EXPECT_EQ(page.find(part), std::string::npos) << part;
  }
}

TEST(RenderPage, LeavesHostileNamesInert) {
  const std::string hostile = "<script>alert(1)</script>&\"'";
  const std::string inert = "&lt;script&gt;alert(1)&lt;/script&gt;&amp;&quot;&#39;";
  Figures figures = sample_figures(7, {"ci_run", hostile});
  PageFacts facts = ADA;
  facts.owner = hostile;
  const std::string page = render_page(figures, facts);
  expect_sound_markup(page);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<title>kelto — where " + inert + "&#39;s agent"), std::string::npos);
  EXPECT_NE(page.find("<h1>Where " + inert + "&#39;s agent"), std::string::npos);
  EXPECT_NE(page.find(class_row(inert)), std::string::npos);
  EXPECT_NE(page.find("</svg>" + inert + "</li>"), std::string::npos);

  // Bytes that are no UTF-8 and characters XML forbids do not reach it.
  facts.owner = std::string(
      "a\x01"
      "b\xff"
      "c\xef\xbf\xbf"
      "d\te");
  const std::string odd = render_page(figures, facts);
  EXPECT_NE(odd.find("<h1>Where a\uFFFDb\uFFFDc\uFFFDd\te&#39;s"), std::string::npos);
  // The empty page escapes the owner too.
  facts.owner = hostile;
  const std::string empty = render_page(Figures{}, facts);
  expect_sound_markup(empty);
  EXPECT_EQ(empty.find("<script"), std::string::npos);
}

TEST(RenderPage, IsolatesNamesThatCouldReorderTheWordsAroundThem) {
  // A right-to-left override would turn "Where …'s agent's time went" to
  // read backwards from the name on; a Hebrew name would carry the
  // apostrophe's s to its left.
  const std::string override_name = "\u202Eada";
  const std::string hebrew = "שרה";
  Figures figures = sample_figures(7, {"ci_run", override_name});
  PageFacts facts = ADA;
  facts.owner = override_name;
  const std::string page = render_page(figures, facts);
  expect_sound_markup(page);
  EXPECT_NE(page.find("<h1>Where <bdi>\u202Eada</bdi>&#39;s agent"), std::string::npos);
  // No element may stand in a title: isolated by characters, the override
  // in the name unable to end the isolate.
  EXPECT_NE(page.find("<title>kelto — where \u2068\uFFFDada\u2069&#39;s agent"), std::string::npos);
  EXPECT_NE(page.find("</svg><bdi>\u202Eada</bdi></li>"), std::string::npos);
  EXPECT_NE(page.find(": \u2068\uFFFDada\u2069 "), std::string::npos);
  facts.owner = hebrew;
  EXPECT_NE(render_page(figures, facts).find("<h1>Where <bdi>" + hebrew + "</bdi>&#39;s"),
            std::string::npos);
  EXPECT_NE(render_page(Figures{}, facts).find("about <bdi>" + hebrew + "</bdi>&#39;s agent"),
            std::string::npos);
  // Names of left-to-right scripts stand as they are.
  facts.owner = "Zoë";
  EXPECT_NE(render_page(figures, facts).find("<h1>Where Zoë&#39;s agent"), std::string::npos);
}

// The resident that draws the page says whether its holdout is on; a page
// drawn with none on, or by --report, says nothing of one.
TEST(RenderPage, SaysAHoldoutIsOnAndAtWhatShare) {
  const Figures figures = sample_figures();
  PageFacts facts = ADA;
  facts.holdout_percent = 25;
  const std::string page = render_page(figures, facts);
  expect_sound_markup(page);
  EXPECT_EQ(count(page,
                  "<p class=\"holdout\">A holdout is on: kelto holds back 25 % of the pings "
                  "that fall due, at random, as a fair test of whether pings help"),
            1u);
  EXPECT_EQ(render_page(figures, ADA).find("A holdout is on"), std::string::npos);
}

TEST(RenderPage, SaysSoWhenTheHistoryIsEmpty) {
  const std::string page = render_page(Figures{}, ADA);
  expect_sound_markup(page);
  EXPECT_NE(page.find("No history yet"), std::string::npos);
  EXPECT_NE(page.find("This page fills as kelto paces the agent"), std::string::npos);
  EXPECT_NE(page.find("<title>kelto — where ada&#39;s agent&#39;s time went</title>"),
            std::string::npos);
  EXPECT_EQ(page.find("<svg"), std::string::npos);
  EXPECT_EQ(page.find("<table"), std::string::npos);
  EXPECT_NE(page.find("Written 16:40 2026-12-15"), std::string::npos);
}

TEST(RenderPage, NamesAnEmptyPictureRatherThanDrawingEmptyAxes) {
  struct Case {
    const char* name;
    void (*change)(Figures&);
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"kelto not running these 7 days",
       [](Figures& f) {
         for (auto& row : f.timeline) row = DayTimeline{row.day, {}, {}};
       },
       {"Nothing was seen in these days"}},
      {"no pings",
       [](Figures& f) {
         for (auto& day : f.days) day.totals.pings = day.totals.answered = 0;
       },
       {"No pings in the last 30 days."}},
      {"never idle",
       [](Figures& f) {
         for (auto& day : f.days) day.totals.idle_ms = 0;
       },
       {"No idle time in the last 30 days."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Figures figures = sample_figures(30);
    c.change(figures);
    const std::string page = render_page(figures, ADA);
    expect_sound_markup(page);
    for (const auto& note : c.notes) EXPECT_NE(page.find(note), std::string::npos) << note;
    // The other pictures are still drawn: two of the days, and the steps'
    // shares.
    EXPECT_EQ(count(page, "class=\"chart\""), 3u);
  }
}

TEST(RenderPage, NamesOneDayAsToday) {
  Figures figures = sample_figures(1);
  for (auto& day : figures.days) day.totals.pings = day.totals.answered = 0;
  const std::string page = render_page(figures, ADA);
  EXPECT_NE(page.find("<p class=\"covered\">Today: Tue 15 Dec 2026.</p>"), std::string::npos);
  EXPECT_NE(page.find("No pings today."), std::string::npos);
  EXPECT_EQ(page.find("1 days"), std::string::npos);
}

// The timeline of sample figures with its last day 25 hours long (the
// clocks went back) and the day before 23 (they went forward), busy from
// start to end.
Figures clocks_changed() {
  Figures figures = sample_figures(30);
  auto& rows = figures.timeline;
  LocalDay& short_day = rows[rows.size() - 2].day;
  LocalDay& long_day = rows.back().day;
  short_day.end_ms -= 3'600'000;
  long_day.start_ms -= 3'600'000;
  for (auto* row : {&rows[rows.size() - 2], &rows.back()}) {
    row->spans = {{SpanKind::Busy, row->day.start_ms, row->day.end_ms}};
    row->marks = {{MarkKind::Ping, row->day.end_ms - 1, false}};
  }
  figures.now_ms = long_day.end_ms - 1;
  return figures;
}

// Where a shape starts and ends across its picture: rects by x and width,
// lines by x1 and x2, texts and marks by where they are anchored.
std::pair<double, double> shape_extent(const std::string& tag) {
  static const std::regex ATTRIBUTE(R"re(([a-z0-9]+)="([^"]*)")re");
  std::map<std::string, std::string> attributes;
  for (std::sregex_iterator it(tag.begin(), tag.end(), ATTRIBUTE), end; it != end; ++it) {
    attributes[(*it)[1]] = (*it)[2];
  }
  if (attributes.contains("d")) {
    const double x = std::stod(attributes["d"].substr(1));
    return {x, x};
  }
  if (attributes.contains("x1")) {
    const double x1 = std::stod(attributes["x1"]);
    const double x2 = std::stod(attributes["x2"]);
    return {std::min(x1, x2), std::max(x1, x2)};
  }
  const double x = std::stod(attributes["x"]);
  return {x, x + (attributes.contains("width") ? std::stod(attributes["width"]) : 0)};
}

TEST(RenderPage, KeepsEveryShapeInsideItsPicture) {
  struct Case {
    const char* name;
    Figures figures;
  };
  const Case cases[] = {
      {"a month", sample_figures(30)},
      {"a day", sample_figures(1)},
      {"90 days", sample_figures(90)},
      {"days of 23 and 25 hours", clocks_changed()},
  };
  static const std::regex PICTURE(R"re(<svg [^>]*viewBox="0 0 ([0-9.]+) [0-9.]+"[^>]*>)re");
  static const std::regex SHAPE(R"re(<(rect|line|text|path) [^>]*>)re");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = render_page(c.figures, ADA);
    std::size_t shapes = 0;
    // Each chart up to the next: the legends' swatches have pictures of
    // their own, with nothing placed by the charts' scale.
    for (auto at = page.find("<svg "); at != std::string::npos;) {
      const auto next = page.find("<svg ", at + 1);
      const std::string picture = page.substr(at, next == std::string::npos ? next : next - at);
      at = next;
      std::smatch view;
      ASSERT_TRUE(std::regex_search(picture, view, PICTURE));
      const double width = std::stod(view[1]);
      for (std::sregex_iterator it(picture.begin(), picture.end(), SHAPE), end; it != end; ++it) {
        if (it->str().find(" x") == std::string::npos &&
            it->str().find(" d=") == std::string::npos) {
          continue;  // a pattern's rect, placed by the pattern
        }
        const auto [left, right] = shape_extent(it->str());
        EXPECT_GE(left, 0.0) << it->str();
        EXPECT_LE(right, width) << it->str();
        ++shapes;
      }
    }
    EXPECT_GT(shapes, 100u);
  }
}

// Figures of two days, by hand, with the numbers a person would check.
Figures two_days_of_pings() {
  constexpr std::uint64_t START = testing_util::SAMPLE_TODAY_MS;
  Totals today;
  today.busy_ms = 5 * 3'600'000 + 4 * 60'000;  // 5h4m
  today.idle_ms = 3'900'000;                   // 1h5m
  today.class_ms = {{"ci_run", 2'400'000}};    // 40m
  today.stretches = 4;
  today.longest_ms = 45 * 60'000;
  today.pings = 3;
  today.answered = 2;
  today.return_ms = {30'000, 250'000};
  Figures figures;
  figures.now_ms = START + 18 * 3'600'000;
  figures.days = {{testing_util::utc_day(START - DAY_MS), Totals{}, true},
                  {testing_util::utc_day(START), today, true}};
  figures.last_7 = figures.last_30 = today;
  figures.timeline = {{figures.days[0].day, {}, {}},
                      {figures.days[1].day, {{SpanKind::Busy, START, START + 3'600'000}}, {}}};
  figures.classes = {"ci_run"};
  figures.events = 12;
  return figures;
}

TEST(RenderPage, TableReadsAsAPersonReadsIt) {
  Figures figures = two_days_of_pings();
  // A month's sums read as days.
  figures.last_30.busy_ms = 159 * HOUR_MS + 11 * MINUTE_MS;
  const std::string page = render_page(figures, ADA);
  expect_sound_markup(page);
  // Where the time went: day, busy, idle, filed, stretches, longest.
  EXPECT_NE(page.find("<caption>Where the time went</caption>\n<thead><tr><th class=\"day\">Day"
                      "</th><th>Busy</th><th>Idle</th><th>Filed</th><th>Stretches</th>"
                      "<th>Longest</th></tr></thead>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><th class=\"day\" scope=\"row\">Tue 15 Dec</th><td>5h4m</td>"
                      "<td>1h5m</td><td>40m</td><td>4</td><td>45m</td></tr>"),
            std::string::npos);
  // What the pings did: day, pings, answered, share, median, p90.
  EXPECT_NE(page.find("<caption>What the pings did</caption>\n<thead><tr><th class=\"day\">Day"
                      "</th><th>Pings</th><th>Answered</th><th>Share</th><th>Median return</th>"
                      "<th>p90 return</th></tr></thead>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><th class=\"day\" scope=\"row\">Tue 15 Dec</th><td>3</td><td>2</td>"
                      "<td>67 %</td><td>30s</td><td>4m10s</td></tr>"),
            std::string::npos);
  // A day with nothing reads as dashes and noughts, not "0s".
  EXPECT_NE(page.find("<tr><th class=\"day\" scope=\"row\">Mon 14 Dec</th><td>—</td><td>—</td>"
                      "<td>—</td><td>0</td><td>—</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><th class=\"day\" scope=\"row\">Mon 14 Dec</th><td>0</td><td>0</td>"
                      "<td>—</td><td>—</td><td>—</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><th class=\"day\" scope=\"row\">Last 30 days</th><td>6d 15h</td>"),
            std::string::npos);
  // Idle time by class: each class, then unclassified, over 7 and 30 days.
  EXPECT_NE(page.find("<caption>Idle time by class</caption>\n<thead><tr><th class=\"day\">"
                      "Class</th><th>Last 7 days</th><th>Last 30 days</th></tr></thead>\n"
                      "<tbody>\n"
                      "<tr><th class=\"day\" scope=\"row\">ci_run</th><td>40m</td><td>40m</td>"
                      "</tr>\n"
                      "<tr><th class=\"day\" scope=\"row\">unclassified</th><td>25m</td>"
                      "<td>25m</td></tr>\n</tbody>"),
            std::string::npos);
  EXPECT_NE(page.find("<strong>Last 7 days:</strong> 3 pings, 2 answered (67 %), median 30s to "
                      "return; busy 5h4m, idle 1h5m, 40m of it filed under classes."),
            std::string::npos);
}

// A history begun at 14:17 today, two and a half minutes ago: a stretch
// that ended with no ping, then one whose first ping went unanswered and
// whose second brought the agent back.
Figures young_history() {
  constexpr std::uint64_t START = testing_util::SAMPLE_TODAY_MS;
  constexpr std::uint64_t BEGAN = START + 14 * HOUR_MS + 17 * MINUTE_MS;
  Figures figures;
  figures.now_ms = BEGAN + 150 * SECOND_MS;
  figures.first_ms = BEGAN;
  for (std::uint64_t back = 7; back-- > 0;) {
    const LocalDay day = testing_util::utc_day(START - back * DAY_MS);
    figures.days.push_back({day, Totals{}});
    figures.timeline.push_back({day, {}, {}});
  }
  Totals& today = figures.days.back().totals;
  today.busy_ms = 30 * SECOND_MS;
  today.idle_ms = 120 * SECOND_MS;
  today.stretches = 2;
  today.longest_ms = 90 * SECOND_MS;
  today.pings = 2;
  today.answered = 1;
  today.return_ms = {30 * SECOND_MS};
  figures.last_7 = figures.last_30 = today;
  figures.timeline.back().spans = {
      {SpanKind::Busy, BEGAN, BEGAN + 10 * SECOND_MS},
      {SpanKind::Idle, BEGAN + 10 * SECOND_MS, BEGAN + 40 * SECOND_MS},
      {SpanKind::Busy, BEGAN + 40 * SECOND_MS, BEGAN + 50 * SECOND_MS},
      {SpanKind::Idle, BEGAN + 50 * SECOND_MS, BEGAN + 140 * SECOND_MS},
      {SpanKind::Busy, BEGAN + 140 * SECOND_MS, figures.now_ms}};
  figures.timeline.back().marks = {{MarkKind::Return, BEGAN + 40 * SECOND_MS, false},
                                   {MarkKind::Ping, BEGAN + 80 * SECOND_MS, false},
                                   {MarkKind::Ping, BEGAN + 110 * SECOND_MS, true},
                                   {MarkKind::Return, BEGAN + 140 * SECOND_MS, true}};
  figures.events = 9;
  return figures;
}

// The timeline's picture and legend: from its heading to the next.
std::string timeline_part(const std::string& page) {
  const auto from = page.find("<h2>");
  return page.substr(from, page.find("<h2>", from + 1) - from);
}

TEST(RenderPage, ShowsAYoungHistoryMinuteByMinuteWithWhatEachPingDid) {
  const std::string page = render_page(young_history(), ADA);
  expect_sound_markup(page);
  EXPECT_NE(page.find("<p class=\"early\">Little history yet: kelto began keeping it 2m ago."),
            std::string::npos);
  const std::string timeline = timeline_part(page);
  // Today alone, from 14:17 to 14:20 a minute a gridline: the days before
  // the history are not drawn empty.
  EXPECT_TRUE(timeline.starts_with("<h2>Today, minute by minute</h2>")) << timeline;
  EXPECT_EQ(count(timeline, "<tspan class=\"month\">"), 1u);
  EXPECT_EQ(count(timeline, ">Tue 15<tspan class=\"month\"> Dec</tspan></text>"), 1u);
  for (const char* label : {">14:17</text>", ">14:18</text>", ">14:19</text>", ">14:20</text>"}) {
    EXPECT_EQ(count(timeline, label), 1u) << label;
  }
  EXPECT_EQ(count(timeline, ">14:21</text>"), 0u);
  // Each kind of mark, once drawn and once in the legend: the ping
  // answered, the one not, the return a ping drew and the one none did;
  // the line of now on today's row; the dashed line where kelto saw
  // nothing, under the spans.
  const std::pair<const char*, std::size_t> marks[] = {
      {"class=\"tick hit\"", 2}, {"class=\"tick\"", 2}, {"class=\"ret\"", 2},
      {"class=\"ret-bare\"", 2}, {"class=\"now\"", 2},  {"class=\"off\"", 2},
  };
  for (const auto& [mark, want] : marks) EXPECT_EQ(count(timeline, mark), want) << mark;
  for (const char* words :
       {"ping answered: work resumed after it", "ping not answered", "return to work after a ping",
        "return with no ping", "kelto not running", "now"}) {
    EXPECT_NE(timeline.find("</svg>" + std::string(words) + "</li>"), std::string::npos) << words;
  }
  // The week's bars, two minutes of idle time on a scale of half minutes.
  EXPECT_NE(page.find(">1m30s</text>"), std::string::npos);
  EXPECT_EQ(count(page, "<title>Tue 15 Dec: unclassified 2m</title>"), 1u);
}

TEST(RenderPage, FoldsManyClassesIntoOtherClasses) {
  Figures figures = sample_figures(30, testing_util::many_classes(9));
  const std::string page = render_page(figures, ADA);
  expect_sound_markup(page);
  // In the table of classes and in this week against the last.
  for (std::size_t i = 0; i < figures.classes.size(); ++i) {
    SCOPED_TRACE(figures.classes[i]);
    EXPECT_EQ(count(page, class_row(figures.classes[i])), i < NAMED_CLASSES ? 2u : 0u);
  }
  EXPECT_EQ(count(page, "</svg>other classes</li>"), 1u);
  EXPECT_EQ(count(page, class_row("other classes")), 2u);
}

TEST(RenderPage, FoldsTheDaysOfTheTablesIntoWeeks) {
  const Figures figures = sample_figures(30);
  const std::string page = render_page(figures, ADA);
  // Weeks from Monday, the first and the last short, in the tables of time
  // and of pings; then the days behind a fold.
  const auto fold = page.find("<details>\n<summary>Each of the 30 days</summary>");
  ASSERT_NE(fold, std::string::npos);
  const std::string weeks = page.substr(0, fold);
  const std::string days = page.substr(fold);
  for (const char* week : {"16–22 Nov", "30 Nov – 6 Dec", "14–15 Dec"}) {
    EXPECT_EQ(count(weeks, fmt::format("<th class=\"day\" scope=\"row\">{}</th>", week)), 2u)
        << week;
  }
  EXPECT_EQ(count(weeks, "<th class=\"day\">Week</th>"), 2u);
  EXPECT_EQ(count(weeks, "<th class=\"day\" scope=\"row\">Mon 16 Nov</th>"), 0u);
  EXPECT_EQ(count(days, "<th class=\"day\" scope=\"row\">Mon 16 Nov</th>"), 2u);
  // A week's figures are its days' sums.
  Totals week;
  for (std::size_t i = 0; i < 7; ++i) week.add(figures.days[i].totals);
  EXPECT_NE(weeks.find(fmt::format("<th class=\"day\" scope=\"row\">16–22 Nov</th><td>{}</td>"
                                   "<td>{}</td>",
                                   week.pings, week.answered)),
            std::string::npos);
  // A week's days or fewer stand as they are.
  EXPECT_EQ(render_page(sample_figures(7), ADA).find("<details>"), std::string::npos);
}

// The labels under a chart's bars, in order; with_minor: those a phone
// leaves out too.
std::vector<std::string> chart_labels(const std::string& chart, bool with_minor) {
  static const std::regex LABEL(
      R"re(<text x="[0-9.]+" y="220.0" text-anchor="(?:middle|end)"( class="[a-z]+")?>([^<]*)</text>)re");
  std::vector<std::string> labels;
  for (std::sregex_iterator it(chart.begin(), chart.end(), LABEL), end; it != end; ++it) {
    if (with_minor || (*it)[1] != " class=\"minor\"") labels.push_back((*it)[2]);
  }
  return labels;
}

TEST(RenderPage, LabelsTheDaysOfAChartOnAPhoneToo) {
  const std::string page = render_page(sample_figures(90), ADA);
  const auto from = page.find("<h2>Idle time per day");
  const std::string chart = page.substr(from, page.find("</svg>", from) - from);
  const auto wide = chart_labels(chart, true);
  const auto phone = chart_labels(chart, false);
  // Every 18 days back from today, where the last label leaves room.
  EXPECT_EQ(phone, (std::vector<std::string>{"4 Oct", "22 Oct", "9 Nov", "15 Dec"}));
  // Each of those one of the labels a desktop shows, every 6 days.
  EXPECT_EQ(wide.size(), 14u);
  for (const auto& label : phone) {
    EXPECT_NE(std::find(wide.begin(), wide.end(), label), wide.end()) << label;
  }
}

TEST(RenderPage, GivesTheMedianReturnOfEachDayToTheSecond) {
  Figures figures = sample_figures(30);
  figures.days.back().totals.return_ms = {72'000};
  const std::string page = render_page(figures, ADA);
  EXPECT_NE(page.find("class=\"figure\">1m12s</text>"), std::string::npos);
  EXPECT_NE(page.find("class=\"figure\">median return</text>"), std::string::npos);
  EXPECT_EQ(page.find("are in the table below"), std::string::npos);
}

// The part of the page from `from` to the next `to`.
std::string part_of(const std::string& page, std::string_view from, std::string_view to) {
  const auto start = page.find(from);
  if (start == std::string::npos) return "";
  return page.substr(start, page.find(to, start) - start);
}

TEST(RenderPage, AnswersFirstThenDrawsEachStepWithItsIntervals) {
  struct Case {
    const char* name;
    bool holdout;
  };
  for (const Case c : {Case{"no holdout", false}, Case{"a holdout", true}}) {
    SCOPED_TRACE(c.name);
    const Figures figures = sample_figures(30, {"ci_run"}, c.holdout);
    const std::string page = render_page(figures, ADA);
    expect_sound_markup(page);
    const Headline answer = headline(figures);
    const auto said = page.find(
        fmt::format("<p class=\"answer\"><strong>{}</strong> {}</p>", answer.lead, answer.rest));
    ASSERT_NE(said, std::string::npos);
    EXPECT_LT(said, page.find("<p class=\"covered\">"));
    // A bar a row (the four steps, then all pings) with its interval: a
    // line and its two end caps; a thinner bar under it for the pings held back.
    const std::string chart = part_of(page, "<h2>Each step", "</svg>");
    EXPECT_EQ(count(chart, "class=\"answered\""), 5u);
    EXPECT_EQ(count(chart, "class=\"heldbar\""), c.holdout ? 5u : 0u);
    EXPECT_EQ(count(chart, "class=\"whisker\""), (c.holdout ? 2 : 1) * 5 * 3u);
    EXPECT_NE(page.find("<caption>Against the minute before each ping</caption>"),
              std::string::npos);
    EXPECT_EQ(page.find("<caption>Sent against held back at random</caption>") != std::string::npos,
              c.holdout);
    EXPECT_NE(page.find("<h2>This week against the last</h2>"), std::string::npos);
    EXPECT_NE(page.find("means work resumed before the next ping"), std::string::npos);
  }
}

TEST(RenderPage, SaysSinceWhenTheAgentHasBeenWaitingOnItsOwner) {
  Figures figures = sample_figures(30);
  EXPECT_EQ(render_page(figures, ADA).find("<p class=\"owner-wait\">"), std::string::npos);
  figures.owner_wait_since_ms = figures.now_ms - 40 * MINUTE_MS;
  const std::string page = render_page(figures, ADA);
  const auto wait = page.find("<p class=\"owner-wait\">Waiting on its owner since 16:00 (40m)");
  ASSERT_NE(wait, std::string::npos);
  EXPECT_LT(wait, page.find("<p class=\"covered\">"));
}

TEST(RenderPage, LeavesOutTheStepsAndTheWeeksUntilTheyHaveSomethingToShow) {
  const std::string page = render_page(two_days_of_pings(), ADA);
  expect_sound_markup(page);
  EXPECT_NE(page.find("<p class=\"answer\"><strong>Too few pings yet to tell"), std::string::npos);
  EXPECT_EQ(page.find("<h2>Each step"), std::string::npos);
  EXPECT_EQ(page.find("<h2>This week against the last</h2>"), std::string::npos);
}

TEST(RenderPage, MarksTheDaysKeltoNeverRanAsSuch) {
  // The sample's 4th day back: not running.
  const Figures figures = sample_figures(7);
  const std::string page = render_page(figures, ADA);
  const std::string off_day = day_label(figures.days[figures.days.size() - 4].day);
  EXPECT_EQ(count(page, fmt::format("<th class=\"day\" scope=\"row\">{}</th><td>not running</td>",
                                    off_day)),
            2u);
  // A dashed line at its foot in each chart of the days, which the legend names.
  for (const char* heading : {"<h2>Idle time per day", "<h2>Pings per day"}) {
    SCOPED_TRACE(heading);
    const std::string chart = part_of(page, heading, "</ul>");
    EXPECT_EQ(count(chart, "class=\"off\""), 2u);
    EXPECT_NE(chart.find("</svg>kelto not running</li>"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelto

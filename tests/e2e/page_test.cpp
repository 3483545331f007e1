// End-to-end: the owner's page of a busy month, as real readers take it:
// libxml2 as XML and as HTML, and Debian's headless Chromium, which must
// show it with its title, say nothing in its console, fit it to a desktop's
// width and a phone's, and leave screenshots in the build folder (wide and
// at a phone's width, light and dark) for a person to look at.

#include "history/page.hpp"

#include <unistd.h>

#include <regex>

#include "../file_text.hpp"
#include "../history_fixture.hpp"
#include "harness.hpp"
#include "history/figures.hpp"
#include "history/history_file.hpp"
#include "version.hpp"

namespace kelto::e2e {
namespace {

const fs::path CHROMIUM = "/usr/bin/chromium";
const fs::path XMLLINT = "/usr/bin/xmllint";
const fs::path SHOTS = BUILD_DIR / "page-screenshots";
// A browser start takes seconds, more on a loaded machine: this only ends
// one that hangs.
constexpr std::string_view DEADLINE_SECS = "600";

// The elements of inline SVG and those HTML 4 did not have (the fold of the
// days, the isolation of a name): the HTML parser of libxml2 before 2.14
// knows HTML 4 only and calls each of them an invalid tag, which is no
// fault.
const std::regex SVG_TAG_NOTE(
    R"(HTML parser error : Tag (svg|defs|pattern|rect|line|path|text|tspan|details|summary|bdi) invalid)");

class OwnerPage : public ::testing::Test {
 protected:
  testing_util::TempDir temp{"kelto-page"};
  fs::path page = temp.path() / "report" / "ada.html";
  Figures figures;
  unsigned browsers = 0;

  void SetUp() override {
    ASSERT_TRUE(fs::exists(CHROMIUM)) << CHROMIUM << " is missing: run scripts/bootstrap";
    ASSERT_TRUE(fs::exists(XMLLINT)) << XMLLINT << " is missing: run scripts/bootstrap";
    // 16:40 UTC on Tuesday 2026-12-15, after five weeks of a busy agent.
    const std::uint64_t now = 1'797'292'800'000 + (16 * 60 + 40) * 60'000;
    const auto events = testing_util::busy_history(now, 35);
    figures = compute_figures(events, now, testing_util::utc_calendar());
    const auto failed =
        write_page(page, render_page(figures, {"ada", "16:40 2026-12-15", std::string(VERSION)}));
    ASSERT_FALSE(failed) << *failed;
  }

  // Chromium, headless, in a profile of its own, on the page (or another).
  Ran browse(std::vector<std::string> args, const fs::path& shown = {}) {
    const fs::path profile = temp.path() / fmt::format("profile-{}", browsers++);
    // A home of its own too: the browser's toolkit writes caches there.
    std::vector<std::string> argv = {"env",
                                     "HOME=" + profile.string(),
                                     "XDG_CACHE_HOME=" + (profile / "cache").string(),
                                     "XDG_CONFIG_HOME=" + (profile / "config").string(),
                                     "timeout",
                                     std::string(DEADLINE_SECS),
                                     CHROMIUM.string(),
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + profile.string()};
    // Its sandbox cannot start for root.
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("file://" + (shown.empty() ? page : shown).string());
    return run(argv);
  }

  // Takes a screenshot into the build folder; its bytes.
  std::string screenshot(std::string_view name, unsigned width, bool dark) {
    fs::create_directories(SHOTS);
    const fs::path shot = SHOTS / name;
    fs::remove(shot);
    std::vector<std::string> args = {"--screenshot=" + shot.string(),
                                     fmt::format("--window-size={},1800", width)};
    if (dark) args.push_back("--force-dark-mode");
    const Ran ran = browse(args);
    EXPECT_EQ(ran.status, 0) << ran.err;
    return testing_util::read_file(shot);
  }
};

TEST_F(OwnerPage, IsWellFormedXmlAndHtml) {
  const Ran xml = run({XMLLINT.string(), "--noout", page.string()});
  EXPECT_EQ(xml.status, 0);
  EXPECT_EQ(xml.err, "");

  const Ran html = run({XMLLINT.string(), "--html", "--noout", page.string()});
  EXPECT_EQ(html.status, 0);
  std::istringstream said(html.err);
  for (std::string line; std::getline(said, line);) {
    // Each note comes with the line it is about and a caret under it.
    if (line.find("error") == std::string::npos && line.find("warning") == std::string::npos) {
      continue;
    }
    EXPECT_TRUE(std::regex_search(line, SVG_TAG_NOTE)) << line;
  }
}

TEST_F(OwnerPage, OpensInABrowserWithItsTitleAndNoErrors) {
  const Ran ran = browse({"--enable-logging=stderr", "--v=0", "--dump-dom"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("<title>kelto — where ada's agent's time went</title>"), std::string::npos)
      << ran.out.substr(0, 2000);
  EXPECT_NE(ran.out.find("<h1>Where ada's agent's time went</h1>"), std::string::npos);
  // The browser read the pictures and the table: the page is not cut off.
  for (const char* part : {"<svg", "<table", "Last 30 days", "Written 16:40 2026-12-15"}) {
    EXPECT_NE(ran.out.find(part), std::string::npos) << part;
  }
  // A message in the page's console (a script, a refused style), a load
  // that failed.
  std::istringstream said(ran.err);
  for (std::string line; std::getline(said, line);) {
    for (const char* fault : {":CONSOLE", "Uncaught", "ERR_", "Failed to load", "Refused to"}) {
      EXPECT_EQ(line.find(fault), std::string::npos) << line;
    }
  }
  // As the browser parsed it, the page asks for nothing outside itself.
  for (const char* part :
       {"<script", "<link", "<img", "<iframe", "src=", "href=", "url(h", "url(f", "@import"}) {
    EXPECT_EQ(ran.out.find(part), std::string::npos) << part;
  }
}

// A page of the test's own holds the owner's page, and one of an owner
// and classes with long names that have no room to break, in frames as
// wide as a desktop's window and a phone's screen, and writes into its
// title how wide each frame is and how wide its page is drawn: wider, and
// the reader scrolls the whole page sideways. (A window itself is no
// narrower than 500 px when the browser reads a page out.)
TEST_F(OwnerPage, NeverScrollsSidewaysOnADesktopNorAPhone) {
  const std::string long_name(60, 'w');
  Figures long_names = figures;
  long_names.classes.front() = long_name;
  for (auto& day : long_names.days) {
    auto& classes = day.totals.class_ms;
    if (const auto it = classes.find(figures.classes.front()); it != classes.end()) {
      classes[long_name] = it->second;
      classes.erase(it);
    }
  }
  const fs::path long_page = temp.path() / "report" / "long.html";
  const auto failed = write_page(
      long_page, render_page(long_names, {long_name, "16:40 2026-12-15", std::string(VERSION)}));
  ASSERT_FALSE(failed) << *failed;
  const fs::path frames = temp.path() / "frames.html";
  std::string html = "<!DOCTYPE html>\n<html><head><title>-</title></head><body>\n";
  for (const fs::path& shown : {page, long_page}) {
    for (const unsigned width : {1200u, 390u}) {
      html += fmt::format(
          "<iframe src=\"file://{}\" style=\"width: {}px; height: 900px; border: 0\">"
          "</iframe>\n",
          shown.string(), width);
    }
  }
  html += R"(<script>
window.addEventListener("load", () => {
  document.title = [...document.querySelectorAll("iframe")].map(frame => {
    const root = frame.contentDocument.documentElement;
    return root.clientWidth + " px frame, page " + root.scrollWidth + " px";
  }).join("; ");
});
</script></body></html>
)";
  testing_util::write_file(frames, html);
  const Ran ran = browse({"--allow-file-access-from-files", "--virtual-time-budget=10000",
                          "--window-size=1700,1000", "--dump-dom"},
                         frames);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("<title>1200 px frame, page 1200 px; 390 px frame, page 390 px; "
                         "1200 px frame, page 1200 px; 390 px frame, page 390 px</title>"),
            std::string::npos)
      << ran.out.substr(0, 400);
}

TEST_F(OwnerPage, LeavesScreenshotsWideAndNarrowLightAndDark) {
  const std::string wide = screenshot("page-1280.png", 1280, false);
  const std::string phone = screenshot("page-390.png", 390, false);
  const std::string wide_dark = screenshot("page-1280-dark.png", 1280, true);
  const std::string phone_dark = screenshot("page-390-dark.png", 390, true);
  for (const std::string* shot : {&wide, &phone, &wide_dark, &phone_dark}) {
    ASSERT_TRUE(shot->starts_with("\x89PNG\r\n\x1a\n")) << "not a PNG";
    EXPECT_GT(shot->size(), 20'000u) << "a blank screenshot";
  }
  // The page follows the reader's colour scheme.
  EXPECT_NE(wide, wide_dark);
  EXPECT_NE(phone, phone_dark);
  // The page beside them, for a person to open.
  fs::copy_file(page, SHOTS / "page.html", fs::copy_options::overwrite_existing);
  std::cerr << "screenshots of the page in " << SHOTS << "\n";
}

}  // namespace
}  // namespace kelto::e2e

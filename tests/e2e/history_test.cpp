// The owner's history and its page, as the owner meets them: kept by the
// resident across restarts, and drawn on demand by kelto-shell --report.
#include "history/history.hpp"

#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "harness.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "version.hpp"

namespace kelto::e2e {
namespace {

class History : public Host {
 protected:
  fs::path base() const { return dir / "state" / "kelto"; }
  fs::path history_file(std::string_view stem = "ada") const {
    return base() / "history" / (std::string(stem) + ".jsonl");
  }

  // Writes a history of one answered ping for owner under the file stem,
  // its stretch filed under the class.
  void write_history(std::string_view stem, std::string_view owner,
                     std::string_view class_name = "ci_run") const {
    fs::create_directories(history_file(stem).parent_path());
    const std::uint64_t now =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    std::ofstream out(history_file(stem));
    for (const HistoryEvent& event : std::vector<HistoryEvent>{
             Started{now - 3600000, std::string(VERSION), std::string(owner)},
             PingSent{now - 1800000, 1}, StretchEnded{now - 1860000, now - 1700000, true},
             Folded{now - 1600000, std::string(class_name), 160, now - 1700000, FiledBy::Agent}}) {
      out << history_line(event) << "\n";
    }
  }

  Ran report(std::vector<std::string> args) {
    args.insert(args.begin(), {SHELL_BIN.string(), "--report"});
    return run(args);
  }
};

std::vector<HistoryEvent> events_in(const fs::path& path) {
  std::vector<HistoryEvent> events;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (auto event = read_history_line(line)) events.push_back(std::move(*event));
  }
  return events;
}

template <typename Kind>
std::size_t count_of(const std::vector<HistoryEvent>& events) {
  return static_cast<std::size_t>(std::count_if(
      events.begin(), events.end(), [](const auto& e) { return std::holds_alternative<Kind>(e); }));
}

TEST_F(History, TwoResidentsInARowKeepOneHistoryAndDrawThePageWhenAStretchEnds) {
  const fs::path page = base() / "report" / "ada.html";
  start_resident();
  bound();
  EXPECT_FALSE(fs::exists(page));
  classify_first_stretch("ci_run");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(testing_util::eventually([&] { return fs::exists(page); }, std::chrono::seconds(15),
                                       "the page after a stretch ended"));
  drained();
  EXPECT_EQ(stop_resident(), 0);

  start_resident();
  bound();
  ASSERT_EQ(sim({"agent", "idle", "--ago", "2m"}).status, 0);
  message("idle ~");
  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  message("stretch board");
  drained();
  EXPECT_EQ(stop_resident(), 0);

  const std::vector<HistoryEvent> events = events_in(history_file());
  EXPECT_EQ(count_of<Started>(events), 2u);
  EXPECT_EQ(count_of<Stopped>(events), 2u);
  EXPECT_EQ(count_of<StretchEnded>(events), 2u);
  EXPECT_GE(count_of<PingSent>(events), 2u);
  ASSERT_EQ(count_of<Folded>(events), 1u);
  const auto folded = std::find_if(events.begin(), events.end(),
                                   [](const auto& e) { return std::holds_alternative<Folded>(e); });
  EXPECT_EQ(std::get<Folded>(*folded).class_name, "ci_run");
  EXPECT_EQ(std::get<Folded>(*folded).by, FiledBy::Owner);
  EXPECT_TRUE(std::holds_alternative<Started>(events.front()));
  EXPECT_EQ(std::get<Started>(events.front()).owner, "ada");

  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("ada"), std::string::npos);
}

// A FIFO with no writer, or a link to a device that never ends, where the
// history goes: the resident neither waits on it nor reads it, and paces,
// reports and answers as ever; it says once that the history cannot be
// written, --report refuses it in one line, and nothing replaces it.
TEST_F(History, AFifoOrADeviceAtTheHistoryPathStopsNothing) {
  fs::create_directories(history_file().parent_path());
  struct Case {
    std::string what;
    std::function<void()> make;
    std::function<bool()> still_there;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(history_file().c_str(), 0600), 0); },
       [&] { return fs::is_fifo(history_file()); }},
      {"a character device", [&] { fs::create_symlink("/dev/zero", history_file()); },
       [&] { return fs::is_symlink(history_file()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(history_file());
    c.make();
    start_resident();
    bound();
    ASSERT_EQ(sim({"agent", "idle", "--ago", "2m"}).status, 0);
    EXPECT_FALSE(message("idle ~").is_null());
    ASSERT_EQ(sim({"agent", "busy"}).status, 0);
    EXPECT_FALSE(message("stretch board").is_null());
    ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
    EXPECT_FALSE(message("status —").is_null());
    const std::string refusal =
        "open " + history_file().string() + ": not a regular file (" + c.what + ")";
    const Ran r = report({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelto-shell: no page written: " + refusal + "\n");
    drained();
    EXPECT_EQ(stop_resident(), 0);
    resident = -1;
    EXPECT_TRUE(c.still_there());
    EXPECT_GE(said("the history cannot be written"), 1u);
    EXPECT_GE(said(refusal), 1u);
  }
}

// A start removes the temporary files that runs killed in the middle of a
// write left, this version's and older ones', but not one a running
// process (here the test) may be writing; and makes the owner's files,
// once readable by all, its user's alone.
TEST_F(History, AStartRemovesLeftoversOfEndedRunsAndMakesTheFilesPrivate) {
  write_history("ada", "ada");
  fs::create_directories(base() / "state");
  fs::create_directories(base() / "report");
  std::ofstream(state_file()) << "{}";
  for (const fs::path& file : {history_file(), state_file()}) {
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  }
  const fs::path page = base() / "report" / "ada.html";
  const std::vector<fs::path> left = {temporary_path(history_file(), 999999999, 1),
                                      temporary_path(state_file(), 999999999, 2),
                                      temporary_path(page, 999999999, 3),
                                      base() / "state" / "ada.json.tmp",
                                      base() / "history" / "ada.tmp",
                                      base() / "report" / "ada.tmp"};
  const fs::path running = temporary_path(page, process_id(), 1);
  for (const fs::path& file : left) std::ofstream(file) << "part";
  std::ofstream(running) << "part";
  start_resident();
  bound();
  // The owner's log notes it.
  EXPECT_TRUE(testing_util::eventually(
      [&] {
        std::ifstream in(base() / "log" / "ada.log");
        const std::string log((std::istreambuf_iterator<char>(in)), {});
        return log.find("removed 6 temporary files left by a run that ended") != std::string::npos;
      },
      std::chrono::seconds(15), "the leftovers removed"));
  for (const fs::path& file : left) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(running));
  for (const fs::path& file : {history_file(), state_file()}) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
  EXPECT_EQ(stop_resident(), 0);
}

// A plain file where a folder the resident writes in should be.
void block_folder(const fs::path& folder) {
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "in the way";
}

// Events the history cannot take wait; the status names the failure; once
// the folder can be made they land, each once, with nothing more to do.
TEST_F(History, EventsTheHistoryCouldNotTakeLandOnceItCanEachOnce) {
  block_folder(base() / "history");
  start_resident();
  bound();
  classify_first_stretch("ci_run");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json failing = message("status");
  EXPECT_TRUE(contains(failing, "; history writes ")) << failing;
  EXPECT_TRUE(contains(failing, " unwritten since ")) << failing;

  fs::remove(base() / "history");
  EXPECT_TRUE(
      testing_util::eventually([&] { return count_of<Folded>(events_in(history_file())) == 1; },
                               std::chrono::seconds(40), "the held events in the history"));
  EXPECT_EQ(said("kelto-shell: the history is written again, after failing since "), 1u)
      << shell_log();
  EXPECT_EQ(stop_resident(), 0);
  const std::vector<HistoryEvent> events = events_in(history_file());
  EXPECT_EQ(count_of<Started>(events), 1u);
  EXPECT_EQ(count_of<StretchEnded>(events), 1u);
  EXPECT_EQ(count_of<Folded>(events), 1u);
  EXPECT_EQ(count_of<Stopped>(events), 1u);
}

// A stop while the history cannot be written says in one line how many
// events it misses.
TEST_F(History, AStopWithEventsUnwrittenSaysHowManyTheHistoryMisses) {
  block_folder(base() / "history");
  start_resident();
  // Said by the start's event, once the resident runs after its bind.
  ASSERT_TRUE(testing_util::eventually(
      [&] { return said("kelto-shell: the history cannot be written") == 1; },
      std::chrono::seconds(15), "the failed write said"));
  EXPECT_EQ(stop_resident(), 0);
  EXPECT_EQ(said("kelto-shell: exiting with "), 1u) << shell_log();
  // The start and the stop.
  EXPECT_EQ(said("kelto-shell: exiting with 2 events missing from the history: history folder "
                 "create failed under "),
            1u)
      << shell_log();
}

// A page whose folder cannot be made is drawn once it can, with no further
// stretch, and no temporary file is left beside it.
TEST_F(History, APageThatCouldNotBeDrawnIsDrawnOnceItCan) {
  const fs::path report = base() / "report";
  block_folder(report);
  start_resident();
  bound();
  classify_first_stretch("ci_run");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(testing_util::eventually(
      [&] { return said("kelto-shell: the page cannot be written: ") == 1; },
      std::chrono::seconds(15), "the failed draw said"));
  drained();
  fs::remove(report);
  EXPECT_TRUE(testing_util::eventually([&] { return fs::exists(report / "ada.html"); },
                                       std::chrono::seconds(40), "the page drawn"));
  EXPECT_EQ(said("kelto-shell: the page is written again, after failing since "), 1u)
      << shell_log();
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(report)) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{report / "ada.html"});
  EXPECT_EQ(stop_resident(), 0);
}

TEST_F(History, ReportWithNoHistorySaysWhereItLooked) {
  const Ran r = report({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "kelto-shell: no history yet: looked in " + (base() / "history").string() + "\n");
  const Ran named = report({"--owner", "bob"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, "kelto-shell: no history for bob: looked for " +
                           (base() / "history" / "bob.jsonl").string() + "\n");
}

TEST_F(History, ReportWritesThePagePrintsWhereAndTheFigures) {
  write_history("ada", "ada");
  const Ran r = report({});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path page = base() / "report" / "ada.html";
  EXPECT_TRUE(r.out.starts_with("page: " + page.string() + "\n\n")) << r.out;
  EXPECT_NE(r.out.find("1 ping, 1 answered (100 %)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ci_run"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(fs::exists(page));
  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("ci_run"), std::string::npos);

  const fs::path elsewhere = dir / "mine.html";
  const Ran out = report({"--out", elsewhere.string(), "--days", "7"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(out.out.starts_with("page: " + elsewhere.string() + "\n")) << out.out;
  EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(History, ReportPrintsTheFiguresAsJsonAndDrawsNoPage) {
  write_history("ada", "ada");
  const Ran r = report({"--json", "--days", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["format"], 1);
  EXPECT_EQ(doc["owner"], "ada");
  EXPECT_EQ(doc["last_7"]["pings"], 1);
  EXPECT_EQ(doc["last_30"]["answered"], 1);
  EXPECT_EQ(doc["days"].size(), 7u);
  EXPECT_FALSE(fs::exists(base() / "report" / "ada.html"));
}

// The one history there is gets drawn whatever owner its starts name: a
// history copied from another machine, or named by another platform's rules.
TEST_F(History, ReportDrawsTheOneHistoryItFoundBesideItsOwnName) {
  write_history("ada%20lovelace", "Ada Lovelace");
  const Ran r = report({});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path page = base() / "report" / "ada%20lovelace.html";
  EXPECT_TRUE(r.out.starts_with("page: " + page.string() + "\n\n")) << r.out;
  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("Ada Lovelace"), std::string::npos);
}

// --out takes a file in a folder that is there: a folder, or a file in a
// folder that is missing, is refused in one line, and nothing is left or
// made; a file named as the page's with .tmp stays as it was.
TEST_F(History, ReportOutRefusesAFolderOrAMissingOneAndLeavesNothing) {
  write_history("ada", "ada");
  const fs::path folder = dir / "pages";
  fs::create_directories(folder);
  const auto before = [&] {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) found.insert(entry.path());
    return found;
  };
  const auto all_before = before();
  struct Case {
    fs::path out;
    std::string why;
  };
  const Case cases[] = {
      {folder, "--out " + folder.string() + " is a folder; name a file in it"},
      {folder / "missing" / "page.html", "--out " + (folder / "missing" / "page.html").string() +
                                             ": there is no folder " +
                                             (folder / "missing").string() + " (--out makes none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.string());
    const Ran r = report({"--out", c.out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelto-shell: no page written: " + c.why + "\n");
    EXPECT_EQ(before(), all_before);
  }
  std::ofstream(folder / "page.tmp") << "the owner's own";
  ASSERT_EQ(report({"--out", (folder / "page.html").string()}).status, 0);
  std::set<fs::path> written;
  for (const auto& entry : fs::directory_iterator(folder)) written.insert(entry.path());
  EXPECT_EQ(written, (std::set<fs::path>{folder / "page.html", folder / "page.tmp"}));
  std::ifstream kept(folder / "page.tmp");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the owner's own");
}

TEST_F(History, ReportListsTheOwnersWhenSeveralHaveAHistory) {
  write_history("ada", "ada");
  write_history("bob", "bob");
  // A history no start names an owner in is listed by its file's name.
  std::ofstream(history_file("c%2Fd")) << "not an event\n";
  const Ran r = report({});
  EXPECT_EQ(r.status, 2);
  std::string want = "kelto-shell: several owners have a history; name one with --owner:\n";
  for (const auto& [owner, stem] : {std::pair{"ada", "ada"}, {"bob", "bob"}, {"c/d", "c%2Fd"}}) {
    want += "  ";
    want += owner;
    want += "  (" + history_file(stem).string() + ")\n";
  }
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(report({"--owner", "bob"}).status, 0);
}

TEST_F(History, ReportPrintsTheNamesControlCharactersEscaped) {
  // A title set and a screen cleared, were they printed as they are.
  write_history("ada", "ada", "ci\x1b]0;owned\x07");
  write_history("eve", "eve\x1b[2J\u202E");
  const Ran listed = report({});
  EXPECT_EQ(listed.status, 2);
  EXPECT_NE(listed.err.find("  eve\\x1b[2J\\u202e  ("), std::string::npos) << listed.err;
  const Ran r = report({"--owner", "ada"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("ci\\x1b]0;owned\\x07  "), std::string::npos) << r.out;
  for (const Ran* ran : {&listed, &r}) {
    for (const std::string_view raw : {"\x1b", "\x07", "\u202E"}) {
      EXPECT_EQ(ran->out.find(raw), std::string::npos);
      EXPECT_EQ(ran->err.find(raw), std::string::npos);
    }
  }
}

TEST_F(History, ReportRefusesWhatItDoesNotTake) {
  write_history("ada", "ada");
  const std::string usage =
      "usage: kelto-shell --report [--owner <owner>] [--days <n>]\n"
      "                            [--out <file> | --json]\n"
      "       (<n>: a whole number of days from 1 to 90)\n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"--days", "0"},
                                                                {"--days", "91"},
                                                                {"--days", "7d"},
                                                                {"--owner"},
                                                                {"--link", "x"},
                                                                {"--json", "--out", "x.json"}}) {
    SCOPED_TRACE(args.front());
    const Ran r = report(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, usage);
  }
}

}  // namespace
}  // namespace kelto::e2e

// kelto-shell --check: the report worded from its facts, the probe of the
// state folder and the reading of the owner state files, for real.
#include "main/check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "owner_files.hpp"
#include "platform/files.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;

// The baseline for the report tests: a usable host program, an existing state folder, two readable
// owner states and no problem text. The table below changes one copy per case, so a fault added
// here would turn up in the verdict of every case.
CheckFacts healthy() {
  CheckFacts facts;
  facts.version = KELTO_PROJECT_VERSION;
  facts.platform = "linux-x86_64";
  facts.host_bin = "hox";
  facts.host = {"/usr/bin/hox", ""};
  facts.state_folder = "/home/ada/.local/state/kelto/state";
  facts.state_folder_exists = true;
  facts.owner_states = {{"ada.json", 3}, {"bob.json", 1}};
  facts.owner_log = "/home/ada/.local/state/kelto/log/<owner>.log";
  facts.unbound_log = "/home/ada/.local/state/kelto/kelto-shell.log";
  facts.history = "/home/ada/.local/state/kelto/history/<owner>.jsonl";
  facts.page = "/home/ada/.local/state/kelto/report/<owner>.html";
  return facts;
}

// Compares the whole report, which pins the order of its lines, the final line feed and the
// singular "1 class" beside "3 classes". The case table looks for single lines only.
TEST(CheckReport, AHealthyMachineIsReady) {
  const CheckReport report = check_report(healthy());
  EXPECT_TRUE(report.ready);
  // The version macro is a string literal joined to its neighbours, so a new version needs no
  // change here.
  EXPECT_EQ(report.text,
            "kelto-shell " KELTO_PROJECT_VERSION
            " (linux-x86_64)\n"
            "host program: /usr/bin/hox (hox along PATH)\n"
            "state folder: /home/ada/.local/state/kelto/state (writable)\n"
            "owner state: ada.json, 3 classes\n"
            "owner state: bob.json, 1 class\n"
            "log: /home/ada/.local/state/kelto/log/<owner>.log, and "
            "/home/ada/.local/state/kelto/kelto-shell.log before the host names the owner\n"
            "page: /home/ada/.local/state/kelto/report/<owner>.html, drawn from the history "
            "/home/ada/.local/state/kelto/history/<owner>.jsonl (kelto-shell --report)\n"
            "polling rest: default (12000 ms activity, 4500 ms relayed frames)\n"
            "ping holdout: off, every ping that falls due is sent\n"
            "ready: yes\n");
}

// Each case edits a fresh healthy() and names one full line and the verdict it expects. A setting
// that cannot be used falls back to its default and leaves the verdict at yes; a fault in the host
// program, the folders or the files turns it to no.
TEST(CheckReport, EachFactHasItsLineAndEachFaultIsNamedInTheVerdict) {
  struct Case {
    std::string name;
    std::function<void(CheckFacts&)> change;
    std::string line;  // in the report
    std::string verdict;
  };
  const Case cases[] = {
      {"host program from HOX_BIN",
       [](CheckFacts& f) {
         f.host_bin = "/opt/hox/hox";
         // This flag decides the note after the path: `(HOX_BIN)` here, `(hox along PATH)` in the
         // baseline.
         f.host_bin_set = true;
         f.host = {"/opt/hox/hox", ""};
       },
       "host program: /opt/hox/hox (HOX_BIN)", "ready: yes"},
      {"no host program",
       [](CheckFacts& f) {
         // An empty path with a reason means no host program; the reason appears word for word
         // after "none: ".
         f.host = {"", "set HOX_BIN to the host program: no /opt/hox/hox found"};
       },
       "host program: none: set HOX_BIN to the host program: no /opt/hox/hox found",
       "ready: no (host program)"},
      {"a batch file refused",
       [](CheckFacts& f) {
         f.host = {"",
                   "set HOX_BIN to the host's .exe: C:\\hox\\hox.cmd is a batch file, and "
                   "cmd.exe would read messages as commands"};
       },
       "host program: none: set HOX_BIN to the host's .exe: C:\\hox\\hox.cmd is a batch file, "
       "and cmd.exe would read messages as commands",
       "ready: no (host program)"},
      {"state folder not made yet",
       [](CheckFacts& f) {
         // A folder that does not exist can hold no owner states, so both facts change together.
         // It is still ready, since the first save makes the folder.
         f.state_folder_exists = false;
         f.owner_states.clear();
       },
       "state folder: /home/ada/.local/state/kelto/state (writable, made at the first save)",
       "ready: yes"},
      {"state folder that takes no save",
       [](CheckFacts& f) { f.state_problem = "cannot make it: Not a directory"; },
       "state folder: /home/ada/.local/state/kelto/state cannot take a save: cannot make it: "
       "Not a directory",
       "ready: no (state folder)"},
      {"no owner state yet", [](CheckFacts& f) { f.owner_states.clear(); }, "owner state: none yet",
       "ready: yes"},
      {"an owner state file that cannot be read",
       [](CheckFacts& f) {
         // Joins the two readable states of the baseline: one unreadable file among good ones is
         // enough for "ready: no".
         f.owner_states.push_back({"carol.json", 0, "not JSON"});
       },
       "owner state: carol.json cannot be read (not JSON): a run for its owner starts with no "
       "classes and replaces it",
       "ready: no (owner state)"},
      {"a folder that cannot be listed",
       [](CheckFacts& f) {
         // A failed listing is a fact of its own, apart from the problem of a single file, yet
         // both count under "owner state" in the verdict.
         f.owner_states.clear();
         f.listing_problem = "/s: Permission denied";
       },
       "owner state: the folder cannot be listed: /s: Permission denied",
       "ready: no (owner state)"},
      {"a FIFO where a history goes",
       [](CheckFacts& f) {
         // The kind carries its own article, because the report sets it straight into the
         // sentence: "is a FIFO, not a regular file".
         f.unusable.push_back({"/s/history/ada.jsonl", "a FIFO"});
       },
       "owner files: /s/history/ada.jsonl is a FIFO, not a regular file: kelto-shell cannot use "
       "it",
       "ready: no (owner files)"},
      {"a file where the log folder goes",
       [](CheckFacts& f) {
         // The third member marks a place where a folder belongs, which selects the other wording:
         // "where a folder goes" instead of "not a regular file".
         f.unusable.push_back({"/s/log", "a file", true});
       },
       "owner files: /s/log is a file, where a folder goes: nothing can be kept in it",
       "ready: no (owner files)"},
      {"polling rest set", [](CheckFacts& f) { f.poll_rest_text = "30000"; },
       "polling rest: 30000 ms for both polls (KELTO_POLL_REST_MS)", "ready: yes"},
      // The resident runs with the defaults then, as it says at its start.
      {"polling rest invalid", [](CheckFacts& f) { f.poll_rest_text = "999"; },
       "polling rest: default (12000 ms activity, 4500 ms relayed frames): KELTO_POLL_REST_MS=999 "
       "is no whole number of ms from 1000 to 60000",
       "ready: yes"},
      {"holdout on", [](CheckFacts& f) { f.holdout_text = "25"; },
       "ping holdout: on, 25 % of the pings that fall due held back at random, a fair test of "
       "whether pings help (KELTO_PING_HOLDOUT)",
       "ready: yes"},
      // Off, as the resident says at its start; the owner did ask for one.
      {"holdout invalid", [](CheckFacts& f) { f.holdout_text = "51"; },
       "ping holdout: off: KELTO_PING_HOLDOUT=51 is no whole percent from 1 to 50", "ready: yes"},
      {"two faults",
       [](CheckFacts& f) {
         // Both faults share one pair of parentheses, host program first. Only the host line is
         // looked up here; the state folder shows in the verdict.
         f.host = {"", "set HOX_BIN to the host program: no hox found along PATH"};
         f.state_problem = "cannot make it: Not a directory";
       },
       "host program: none: set HOX_BIN to the host program: no hox found along PATH",
       "ready: no (host program, state folder)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckFacts facts = healthy();
    c.change(facts);
    const CheckReport report = check_report(facts);
    // The line feeds on both sides demand a whole line, so a longer line that merely contains the
    // expected text does not pass. The report's first line has none before it and could not be
    // matched this way.
    EXPECT_NE(report.text.find("\n" + c.line + "\n"), std::string::npos) << report.text;
    EXPECT_TRUE(report.text.ends_with("\n" + c.verdict + "\n")) << report.text;
    // The flag and the last line must tell the same story, so the expected flag is derived from
    // the verdict text.
    EXPECT_EQ(report.ready, c.verdict == "ready: yes");
  }
}

// Collects paths at every depth, not contents. A set makes two snapshots comparable whatever order
// the directory is read in. The folder must exist, or the iterator throws.
std::set<fs::path> everything_under(const fs::path& dir) {
  std::set<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) found.insert(entry.path());
  return found;
}

TEST(ProbeStateFolder, TriesASaveAndLeavesNothingBehind) {
  TempDir dir("kelto-check");
  // An existing folder keeps exactly what it held.
  const fs::path state = dir.path() / "kelto" / "state";
  ASSERT_EQ(create_folders(state), std::nullopt);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // snapshot and the probe.
  std::ofstream(state / "ada.json") << "{}";
  const auto before = everything_under(dir.path());
  EXPECT_EQ(probe_state_folder(state), std::nullopt);
  EXPECT_EQ(everything_under(dir.path()), before);

  // Folders it had to make go again.
  const fs::path fresh = dir.path() / "fresh" / "kelto" / "state";
  EXPECT_EQ(probe_state_folder(fresh), std::nullopt);
  // Looks at the topmost folder the probe had to make: if it is gone, so are the two below it.
  EXPECT_FALSE(fs::exists(dir.path() / "fresh"));

  // A plain file where the folder goes.
  const fs::path blocked = dir.path() / "blocked";
  // A plain file cannot have a folder beneath it, so making `blocked/state` fails on every
  // platform.
  std::ofstream(blocked) << "x";
  const auto problem = probe_state_folder(blocked / "state");
  ASSERT_TRUE(problem.has_value());
  EXPECT_TRUE(problem->starts_with("cannot make it: ")) << *problem;
  // The blocking file was written after the snapshot, so it is added to a copy of it; anything
  // else the failed probe left would show as a difference.
  EXPECT_EQ(everything_under(dir.path()), [&] {
    auto all = before;
    all.insert(blocked);
    return all;
  }());
}

// What stands where an owner's file or folder goes and cannot be used is
// named; what can is not, nor are other names.
TEST(FindUnusableFiles, NamesEachOwnerFileThatIsNoFileItCanUse) {
  TempDir dir("kelto-check");
  const fs::path base = dir.path() / "kelto";
  // The base folder does not exist yet, which counts as nothing to report rather than as a
  // problem.
  EXPECT_EQ(find_unusable_files(base), std::vector<UnusableFileFact>{});
  // Folders under owner-file names are to be reported, while `notes` and `old` match no such name
  // and the empty `bob.jsonl` is a regular file, so those three must be absent from the result.
  fs::create_directories(base / "history" / "ada.jsonl");
  fs::create_directories(base / "history" / "notes");
  std::ofstream(base / "history" / "bob.jsonl") << "";
  fs::create_directories(base / "report" / "ada.html");
  fs::create_directories(base / "report" / "old");
  // The reverse case: a file where the log folder goes, hence the `true` in its expected entry.
  std::ofstream(base / "log") << "x";
  fs::create_directories(base / "kelto-shell.log");
  const auto found = find_unusable_files(base);
  // Vectors compare in order, so the result must come sorted by path: history, kelto-shell.log,
  // log, report.
  const std::vector<UnusableFileFact> want = {
      {path_text(base / "history" / "ada.jsonl"), "a folder"},
      {path_text(base / "kelto-shell.log"), "a folder"},
      {path_text(base / "log"), "a file", true},
      {path_text(base / "report" / "ada.html"), "a folder"},
  };
  EXPECT_EQ(found, want);
}

TEST(ReadOwnerStates, ReadsEachStateFileAndSaysWhyOneCannotBeRead) {
  TempDir dir("kelto-check");
  // A missing folder reads as an empty list, not as a listing problem; std::get would throw if the
  // other alternative came back.
  EXPECT_EQ(std::get<std::vector<OwnerStateFact>>(read_owner_states(dir.path() / "missing")),
            std::vector<OwnerStateFact>{});

  const fs::path state = dir.path() / "state";
  fs::create_directories(state / "dora.json");  // a folder by a state file's name
  std::ofstream(state / "bob.json") << "{not json";
  // The two raw strings join into one JSON object whose registry has two entries, which gives the
  // count of 2 below. The `count` inside each entry plays no part in it.
  std::ofstream(state / "ada.json")
      << R"({"registry": {"ci_run": {"count": 2, "mean_secs": 242.0, "last_classified_ms": 9},)"
      << R"( "build": {"count": 1, "mean_secs": 60.0, "last_classified_ms": 9}}, "acted_seq": 7})";
  // Valid JSON with acted_seq as a string instead of a number: it parses but is refused as "not a
  // state file", unlike bob's file, which does not parse.
  std::ofstream(state / "carol.json") << R"({"acted_seq": "7"})";
  std::ofstream(state / "ada.json.tmp") << "{}";  // a save cut short: no owner's file
  std::ofstream(state / "notes.txt") << "{}";
  const auto read = read_owner_states(state);
  // Stops the test with a plain failure here, before std::get could throw on the other
  // alternative.
  ASSERT_TRUE(std::holds_alternative<std::vector<OwnerStateFact>>(read));
  const auto& owners = std::get<std::vector<OwnerStateFact>>(read);
  // ada, bob, carol and dora, in name order although dora was made first; the `.tmp` and `.txt`
  // files are left out.
  ASSERT_EQ(owners.size(), 4u);
  EXPECT_EQ(owners[0], (OwnerStateFact{"ada.json", 2, ""}));
  EXPECT_EQ(owners[1], (OwnerStateFact{"bob.json", 0, "not JSON"}));
  EXPECT_EQ(owners[2], (OwnerStateFact{"carol.json", 0, "not a state file"}));
  // Only the name is compared exactly, since the rest of the reason is the system's wording and
  // differs between platforms.
  EXPECT_EQ(owners[3].file, "dora.json");
  // The system's reason, naming the file.
  EXPECT_NE(owners[3].problem.find("dora.json: "), std::string::npos) << owners[3].problem;
}

}  // namespace
}  // namespace kelto

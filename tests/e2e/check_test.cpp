// End-to-end: `kelto-shell --check` as the owner runs it in a terminal: a
// healthy machine, each fault it names, its exit status, and what it
// leaves behind (nothing) and starts (no host command).

#include <sys/stat.h>

#include <functional>
#include <list>
#include <set>

#include "../scoped_env.hpp"
#include "harness.hpp"
#include "platform/process.hpp"
#include "version.hpp"

namespace kelto::e2e {
namespace {

using testing_util::ScopedEnv;

// Only paths are collected, so comparing two of these sets shows entries added or removed, not
// files whose contents changed. The set makes the listing order irrelevant. dir must exist, or the
// iterator throws.
std::set<fs::path> everything_under(const fs::path& dir) {
  std::set<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) found.insert(entry.path());
  return found;
}

// A host program that leaves a mark when anything runs it.
fs::path marking_host(const fs::path& dir) {
  const fs::path host = dir / "bin" / "hox";
  fs::create_directories(host.parent_path());
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is made executable. The single quotes keep a space in the path from splitting touch's
  // argument.
  std::ofstream(host) << "#!/bin/sh\ntouch '" << (dir / "ran").string() << "'\n";
  fs::permissions(host, fs::perms::owner_all);
  return host;
}

// Holds two classes, ci_run and build, hence "ada.json, 2 classes" in the healthy report.
const std::string CLASSES =
    R"({"registry": {"ci_run": {"count": 2, "mean_secs": 242.0, "last_classified_ms": 9},)"
    R"( "build": {"count": 1, "mean_secs": 60.0, "last_classified_ms": 9}}, "acted_seq": 7})";

TEST(Check, AHealthyMachineIsReadyAndNothingIsStartedOrLeftBehind) {
  testing_util::TempDir temp("kelto-check");
  const fs::path dir = temp.path();
  const fs::path base = dir / "home" / "kelto";
  const fs::path host = marking_host(dir);
  // With this folder present the state line ends in "(writable)"; without it, the line adds "made
  // at the first save", as the next test expects.
  fs::create_directories(base / "state");
  std::ofstream(base / "state" / "ada.json") << CLASSES;
  const ScopedEnv xdg("XDG_STATE_HOME", (dir / "home").string());
  const ScopedEnv bin("HOX_BIN", host.string());
  // Unset, like the holdout below, so that values inherited from the caller's environment cannot
  // change the "default" and "off" lines of the report.
  const ScopedEnv rest("KELTO_POLL_REST_MS", std::nullopt);
  const ScopedEnv holdout("KELTO_PING_HOLDOUT", std::nullopt);
  // Taken once the host script and state file are in place, so any difference after the run comes
  // from the run itself.
  const auto before = everything_under(dir);

  const Ran r = run({SHELL_BIN.string(), "--check"});
  EXPECT_EQ(r.status, 0);
  // The whole report is compared, so a line added, dropped or moved fails here. The text <owner>
  // is expected literally, not replaced by ada.
  EXPECT_EQ(r.out, "kelto-shell " + std::string(VERSION) + " (" + platform_name() + ")\n" +
                       "host program: " + host.string() + " (HOX_BIN)\n" +
                       "state folder: " + (base / "state").string() + " (writable)\n" +
                       "owner state: ada.json, 2 classes\n" +
                       "log: " + (base / "log" / "<owner>.log").string() + ", and " +
                       (base / "kelto-shell.log").string() + " before the host names the owner\n" +
                       "page: " + (base / "report" / "<owner>.html").string() +
                       ", drawn from the history " + (base / "history" / "<owner>.jsonl").string() +
                       " (kelto-shell --report)\n" +
                       "polling rest: default (12000 ms activity, 4500 ms relayed frames)\n"
                       "ping holdout: off, every ping that falls due is sent\n"
                       "ready: yes\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(everything_under(dir), before);
  EXPECT_FALSE(fs::exists(dir / "ran")) << "the check ran the host program";
}

TEST(Check, AStateFolderNotMadeYetIsMadeForTheProbeAndRemovedAgain) {
  testing_util::TempDir temp("kelto-check");
  const fs::path dir = temp.path();
  // The home folder is only named here, never made: marking_host fills bin alone, so the check
  // meets a path whose parents are missing too.
  const ScopedEnv xdg("XDG_STATE_HOME", (dir / "home").string());
  const ScopedEnv bin("HOX_BIN", marking_host(dir).string());
  const Ran r = run({SHELL_BIN.string(), "--check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("state folder: " + (dir / "home" / "kelto" / "state").string() +
                       " (writable, made at the first save)\nowner state: none yet\n"),
            std::string::npos)
      << r.out;
  // Looks at the topmost missing folder: removing just the state folder and leaving home or
  // home/kelto behind would fail.
  EXPECT_FALSE(fs::exists(dir / "home"));
}

// text with {dir} and {base} filled in.
std::string fill(std::string text, const fs::path& dir, const fs::path& base) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", dir.string()},
                                   std::pair<std::string, std::string>{"{base}", base.string()}}) {
    // The search resumes at the inserted value, not after it, so a value must not contain its own
    // key. With dir /t, "{base}/state" becomes "/t/home/kelto/state".
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// Each fault has its line, and the check then exits with status 1.
TEST(Check, EachFaultIsNamedAndFailsTheCheck) {
  struct Case {
    std::string name;
    // Variables for the run (none: unset); HOX_BIN defaults to a host that
    // would run.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Runs before the snapshot of the folder, so what it makes counts as already there.
    std::function<void(const fs::path& dir, const fs::path& base)> setup;
    std::string line;  // the start of a line of the report
    // The expected last line, naming every part that failed, so a case with two faults lists both.
    std::string verdict;
  };
  const auto nothing = [](const fs::path&, const fs::path&) {};
  const Case cases[] = {
      {"HOX_BIN names nothing",
       {{"HOX_BIN", "{dir}/none/hox"}},
       nothing,
       "host program: none: set HOX_BIN to the host program: no {dir}/none/hox found\n",
       "ready: no (host program)"},
      {"HOX_BIN names a file that does not run",
       {{"HOX_BIN", "{dir}/hox.txt"}},
       [](const fs::path& dir, const fs::path&) { std::ofstream(dir / "hox.txt") << "hox"; },
       "host program: none: set HOX_BIN to the host program: {dir}/hox.txt is not an "
       "executable file\n",
       "ready: no (host program)"},
      {"no hox along PATH",
       {{"HOX_BIN", std::nullopt}, {"PATH", "{dir}/none"}},
       nothing,
       "host program: none: set HOX_BIN to the host program: no hox found along PATH\n",
       "ready: no (host program)"},
      {"a plain file where the state folder goes",
       {},
       [](const fs::path&, const fs::path& base) {
         // Only the parent is made as a folder; the plain file then takes the name state, so no
         // folder can be made there.
         fs::create_directories(base);
         std::ofstream(base / "state") << "x";
       },
       "state folder: {base}/state cannot take a save: cannot make it: ",
       "ready: no (state folder)"},
      {"an owner state file that is not JSON",
       {},
       [](const fs::path&, const fs::path& base) {
         fs::create_directories(base / "state");
         // A readable state beside the broken one: one bad file is enough to fail the check.
         std::ofstream(base / "state" / "ada.json") << CLASSES;
         std::ofstream(base / "state" / "bob.json") << "{not json";
       },
       "owner state: bob.json cannot be read (not JSON): a run for its owner starts with no "
       "classes and replaces it\n",
       "ready: no (owner state)"},
      // Read by none, nor waited on: the check ends.
      {"a FIFO where a history goes and as an owner state",
       {},
       [](const fs::path&, const fs::path& base) {
         fs::create_directories(base / "history");
         fs::create_directories(base / "state");
         // Opening a FIFO to read normally blocks until a writer comes, so a check that did so
         // would hang the test. A failed assertion here leaves only this lambda, not the loop over
         // the cases.
         ASSERT_EQ(::mkfifo((base / "history" / "ada.jsonl").c_str(), 0600), 0);
         ASSERT_EQ(::mkfifo((base / "state" / "ada.json").c_str(), 0600), 0);
       },
       "owner files: {base}/history/ada.jsonl is a FIFO, not a regular file: kelto-shell cannot "
       "use it\n",
       "ready: no (owner state, owner files)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_util::TempDir temp("kelto-check");
    const fs::path dir = temp.path();
    const fs::path base = dir / "home" / "kelto";
    // A list builds each guard in place and does not move it when more are added, as a growing
    // vector would.
    std::list<ScopedEnv> env;
    env.emplace_back("XDG_STATE_HOME", (dir / "home").string());
    env.emplace_back("HOX_BIN", marking_host(dir).string());
    for (const auto& [name, value] : c.env) {
      // Applied after the defaults, so a case's own HOX_BIN replaces the marking host. An empty
      // optional stays empty and unsets the variable.
      env.emplace_back(name, value ? std::optional(fill(*value, dir, base)) : std::nullopt);
    }
    c.setup(dir, base);
    const auto before = everything_under(dir);
    // The program is given by its path, so the case that changes PATH does not affect finding it.
    const Ran r = run({SHELL_BIN.string(), "--check"});
    EXPECT_EQ(r.status, 1) << r.out;
    // Built by appending: GCC 12 at -O3 warns falsely on "literal" + string&&.
    const std::string line = std::string("\n").append(fill(c.line, dir, base));
    // The leading newline ties the text to the start of a line, so a match in the middle of one
    // does not count.
    const std::string verdict = std::string("\n").append(c.verdict).append("\n");
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(verdict)) << r.out;
    EXPECT_EQ(r.err, "");
    // This also shows that the marking host did not run, since its mark would be a new path under
    // dir.
    EXPECT_EQ(everything_under(dir), before);
  }
}

}  // namespace
}  // namespace kelto::e2e

// What a host run means on every platform, run over the test child
// (tests/child) natively and under Wine; what only one platform has (its
// reasons, its limits, its handles) is tested in host_run_posix_test.cpp
// and host_run_windows_test.cpp.
#include "platform/host_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "hex.hpp"
#include "host_run_checks.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_child.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_util::ended;
using testing_util::eventually;
using testing_util::ids_after;
using testing_util::reaped;

// More than a pipe holds (64 KiB on Linux; on Windows the runner's pipe and
// its read in flight together): a child whose write of this much has
// returned has had all but the last pipeful read.
constexpr std::size_t PAST_THE_PIPE = std::size_t{1} << 20;

HostCli child(std::chrono::milliseconds timeout = HOST_TIMEOUT, const StopListener* stop = nullptr,
              std::size_t cap = HOST_OUTPUT_CAP, std::chrono::milliseconds grace = STOP_GRACE) {
  return HostCli(testing_util::test_child(), timeout, stop, cap, grace);
}

std::string hex_line(std::string_view bytes) { return testing_util::to_hex(bytes) + "\n"; }

// The one id the child wrote after word; 0 when it wrote none or more.
testing_util::ProcessId id_after(std::string_view err, std::string_view word) {
  const auto ids = ids_after(err, word);
  EXPECT_EQ(ids.size(), 1u) << word << " in " << err;
  return ids.size() == 1 ? ids.front() : 0;
}

TEST(HostCliRun, EveryEndKeepsBothStreamsAndSaysHowTheRunEnded) {
  const HostRun ok = child().run({"out", "out line\n", "err", "err line\n"});
  EXPECT_EQ(ok, (HostRun{"out line\n", "err line\n", true}));
  EXPECT_EQ(handed_out(ok), "out line\n");

  // A refusal may come on stdout from a failing run: both texts are kept.
  const HostRun failed = child().run({"out", "out\n", "err", "err\n", "exit", "3"});
  EXPECT_EQ(failed, (HostRun{"out\n", "err\n", false}));
  EXPECT_EQ(handed_out(failed), "");

  // A clean exit keeps a last line without its line end.
  EXPECT_EQ(child().run({"out", "a\nb"}), (HostRun{"a\nb", "", true}));
}

// However a run ends, the child it started has ended and been waited for
// before the run returns: nothing of it is left behind, run after run.
TEST(HostCliRun, TheChildIsWaitedForHoweverTheRunEnds) {
  struct Case {
    const char* name;
    HostCli cli;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"clean exit", child(), {"pid", "out", "x\n"}},
      {"failing exit after a megabyte on both pipes",
       child(),
       {"pid", "flood", "out", "1048576", "o", "flood", "err", "1048576", "e", "exit", "1"}},
      {"timed out", child(1s), {"pid", "sleep", "300000"}},
      {"cut at the cap", child(20s, nullptr, 4096), {"pid", "flood", "out", "forever", "x"}},
      {"a grandchild holding the pipes", child(), {"pid", "holder", "300000", "out", "x\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = c.cli.run(c.args);
    EXPECT_TRUE(reaped(id_after(run.err, "pid")));
  }
}

using testing_util::ScopedEnv;

TEST(HostCliBin, HoxBinOverridesTheSearchPath) {
  {
    const ScopedEnv bin("HOX_BIN", "/opt/hox/bin/hox");
    EXPECT_EQ(HostCli::default_bin(), "/opt/hox/bin/hox");
  }
  {
    const ScopedEnv bin("HOX_BIN", std::nullopt);
    EXPECT_EQ(HostCli::default_bin(), "hox");
  }
  {
    const ScopedEnv bin("HOX_BIN", "");  // unset on Windows, empty elsewhere
    EXPECT_EQ(HostCli::default_bin(), "hox");
  }
}

TEST(HostRunErrHead, IsTheFirstLineOfStandardError) {
  struct Case {
    std::string err;
    std::string_view want;
  };
  // Without a line feed the whole text is the head. A carriage return before the feed is dropped
  // with it, so "crlf\r\nnext" gives "crlf", and a leading feed gives an empty head instead of the
  // second line.
  const Case cases[] = {
      {"", ""},
      {"error: daemon unreachable", "error: daemon unreachable"},
      {"error: daemon unreachable\nhint: start it\n", "error: daemon unreachable"},
      {"crlf\r\nnext\r\n", "crlf"},
      {"\nsecond", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    HostRun run;
    run.err = c.err;
    EXPECT_EQ(run.err_head(), c.want);
  }
}

TEST(KeepWithin, KeepsWhatFitsAndSaysWhenSomethingDidNot) {
  std::string kept;
  // The limit is on the total kept: 3 + 2 bytes fill 5 exactly and still count as fitting, so only
  // the sixth byte returns false.
  EXPECT_TRUE(keep_within(kept, "abc", 5));
  EXPECT_TRUE(keep_within(kept, "de", 5));
  EXPECT_EQ(kept, "abcde");
  EXPECT_FALSE(keep_within(kept, "f", 5));
  EXPECT_EQ(kept, "abcde");
  std::string part;
  // A piece that fits in part is not dropped whole: the first 4 of its 6 bytes are kept, and the
  // result is still false.
  EXPECT_FALSE(keep_within(part, "abcdef", 4));
  EXPECT_EQ(part, "abcd");
}

TEST(FinishTexts, AKilledRunKeepsWholeLinesAndBothTextsBecomeUtf8) {
  HostRun clean;
  finish_texts(clean, "a\nb", "e\xFF");
  EXPECT_EQ(clean.out, "a\nb");
  EXPECT_EQ(clean.err, "e\xEF\xBF\xBD");

  HostRun killed;
  // The flag has to be set before finish_texts, which goes by it: the same kind of unfinished last
  // line was kept for the clean run above.
  killed.timed_out = true;
  finish_texts(killed, "frame one\nframe tw", "");
  EXPECT_EQ(killed.out, "frame one\n");
  HostRun partial;
  partial.cut = true;
  finish_texts(partial, "no line end", "");
  EXPECT_EQ(partial.out, "");
}

TEST(HostCliRun, ArgumentsReachTheProgramUnchangedAndStdinIsEmpty) {
  struct Case {
    const char* name;
    std::string arg;
  };
  const Case cases[] = {
      {"ping", "\xE2\x9F\xB3 idle for 2 min: reply !!done!! when finished, !!wait=30!! to wait"},
      {"classify", "!!classify=42-a:build \"quoted\" C:\\tmp\\!!"},
      {"two words", "two words"},
      {"shell variable", "$HOME"},
      {"shell command", "; echo hi"},
      {"quotes", "say \"hi\" and \"bye\""},
      {"lone quote", "\""},
      {"two quotes", "\"\""},
      {"quote at the end", "ends with quote\""},
      {"backslash before a quote", "a\\\"b"},
      {"two backslashes before a quote", "a\\\\\"b"},
      {"trailing backslash", "C:\\Users\\ada\\"},
      {"trailing backslash after a space", "C:\\Program Files\\hox\\"},
      {"two trailing backslashes after a space", "a b\\\\"},
      {"lone backslash", "\\"},
      {"unc path", "\\\\server\\share"},
      {"percent", "%PATH% and %USERPROFILE%"},
      {"bare percent", "%PATH%"},
      {"delayed expansion", "!x!"},
      {"caret", "^"},
      {"cmd operators", "a & b | c > d < e ^ f && g || h"},
      {"bare ampersand", "&"},
      {"bare pipe", "|"},
      {"bare less", "<"},
      {"bare greater", ">"},
      {"line feeds", "first line\nsecond line\n"},
      {"crlf", "a\r\nb"},
      {"tab", "col1\tcol2"},
      {"vertical tab", "a\vb"},
      {"empty", ""},
      {"space", " "},
      {"leading and trailing spaces", "  padded  "},
      {"looks like a flag", "--from"},
      {"dash", "-"},
      {"refresh arrow", "\xE2\x9F\xB3"},
      {"emoji", "done \xF0\x9F\x8E\x89 at last"},
      {"accents", "caf\xC3\xA9 na\xC3\xAFve"},
  };
  std::vector<std::string> args = {"stdin", "args"};
  std::string want = "stdin 0\n";
  for (const auto& c : cases) {
    args.push_back(c.arg);
    want += hex_line(c.arg);
  }
  const HostRun run = child().run(args);
  EXPECT_TRUE(run.ok);
  // Line by line, so a failure names the argument.
  std::string_view got = run.out;
  std::string_view expected = want;
  for (std::size_t i = 0; i <= std::size(cases); ++i) {
    SCOPED_TRACE(i == 0 ? "stdin" : cases[i - 1].name);
    const auto got_end = std::min(got.find('\n') + 1, got.size());
    const auto want_end = expected.find('\n') + 1;
    EXPECT_EQ(got.substr(0, got_end), expected.substr(0, want_end));
    got.remove_prefix(got_end);
    expected.remove_prefix(want_end);
  }
  EXPECT_EQ(got, "");
}

// Whatever this process holds that a child could inherit, as the resident
// may hold what whoever started it left open, a run gets its three
// standard streams and nothing else.
TEST(HostCliRun, ARunInheritsOnlyItsStandardStreams) {
  const testing_util::Inheritables inheritables;
  ASSERT_EQ(inheritables.held().size(), 3u);
  std::vector<std::string> args{"stdin", "err", "err\n"};
  for (const auto& held : inheritables.held()) {
    args.push_back("inherited");
    args.push_back(std::to_string(held.value));
  }
  const HostRun run = child().run(args);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.err, "err\n");
  EXPECT_TRUE(run.out.starts_with("stdin 0\n")) << run.out;
  for (const auto& held : inheritables.held()) {
    SCOPED_TRACE(held.what);
    EXPECT_EQ(run.out.find("inherited " + std::to_string(held.value) + "\n"), std::string::npos)
        << run.out;
  }
}

TEST(HostCliRun, InvalidUtf8BecomesReplacementCharacter) {
  const HostRun run = child().run({"hex", "out", "61ff62e29fb30a", "hex", "err", "c0"});
  EXPECT_EQ(run.out,
            "a\xEF\xBF\xBD"
            "b\xE2\x9F\xB3\n");
  EXPECT_EQ(run.err, "\xEF\xBF\xBD");
}

TEST(HostCliRun, MegabyteOnBothPipesDoesNotDeadlock) {
  // The child fills the pipe it writes second only after the first one is
  // full: a reader that drained one pipe to its end first would hang here.
  const HostRun good =
      child().run({"flood", "err", "1048576", "e", "flood", "out", "1048576", "o"});
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.out.size(), 1048576u);
  EXPECT_EQ(good.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(good.err.size(), 1048576u);
  EXPECT_EQ(good.err.find_first_not_of('e'), std::string::npos);

  const HostRun failed =
      child().run({"flood", "out", "1048576", "o", "flood", "err", "1048576", "e", "exit", "1"});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.out.size(), 1048576u);
  EXPECT_EQ(failed.err.size(), 1048576u);
  EXPECT_EQ(failed.err.find_first_not_of('e'), std::string::npos);
}

TEST(HostCliRun, HangingRunIsKilledWithItsGrandchild) {
  const HostCli cli = child(1s);
  const auto start = std::chrono::steady_clock::now();
  const HostRun run =
      cli.run({"pid", "out", "started\n", "holder", "300000", "err", "err\n", "sleep", "300000"});
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_FALSE(run.ok);  // a run that timed out is a failed run
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.out, "started\n");
  EXPECT_NE(run.err.find("\nerr\n"), std::string::npos) << run.err;
  EXPECT_LT(took, 8s);
  EXPECT_TRUE(ended(id_after(run.err, "pid")));  // waited for before the run returned
  const auto grandchild = id_after(run.err, "grandchild");
  EXPECT_TRUE(eventually([&] { return ended(grandchild); }, 10s, "the grandchild to end"));
}

TEST(HostCliRun, AKilledRunHandsOverItsCompleteLinesOnly) {
  // A poll hands each frame over once: what it printed before hanging is
  // gone from the host, so its whole lines must still reach the caller.
  const HostRun run = child(1s).run({"out", "frame one\nframe two\nframe th", "sleep", "300000"});
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.out, "frame one\nframe two\n");
  EXPECT_EQ(handed_out(run), "frame one\nframe two\n");

  // Nothing whole was printed: nothing is handed over.
  EXPECT_EQ(child(1s).run({"out", "frame", "sleep", "300000"}).out, "");
}

TEST(HostCliRun, OutputBeyondTheCapCutsTheRunAndKeepsTheLinesBeforeIt) {
  constexpr std::size_t CAP = 4096;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool cut;
  };
  const Case cases[] = {
      {"exactly the cap", {"flood", "out", "4096", "a"}, false},
      {"one byte over", {"flood", "out", "4097", "a"}, true},
      // Endless output ends at the cap, long before the timeout.
      {"endless lines", {"flood", "out", "forever", "frame\n"}, true},
      {"endless standard error", {"out", "frame\n", "flood", "err", "forever", "oops\n"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const HostRun run = child(20s, nullptr, CAP).run(c.args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    testing_util::expect_flood_ending(run, c.cut, CAP);
  }
  // What is kept of a cut run is its whole lines, each as printed.
  const HostRun lines = child(20s, nullptr, CAP).run({"flood", "out", "forever", "frame\n"});
  EXPECT_GT(lines.out.size(), CAP - 6);
  EXPECT_EQ(lines.out.size() % 6, 0u);
  EXPECT_EQ(lines.out.substr(0, 12), "frame\nframe\n");
  EXPECT_EQ(lines.out.back(), '\n');
  EXPECT_EQ(handed_out(lines), lines.out);
  EXPECT_EQ(child(20s, nullptr, CAP).run({"flood", "out", "4097", "a"}).out, "");
}

TEST(HostCliRun, AStopCutsARunShortAndSaysSo) {
  const StopListener stop;
  // The child prints its first line, then more than the pipe holds with no
  // line end, then makes a file: a write returns only once what does not
  // fit has been read, so the run has read the line, and only then does
  // the stop come. The unfinished line is no output.
  const testing_util::TempDir temp("kelto-host");
  const fs::path flooded = temp.path() / "flooded";
  std::chrono::steady_clock::time_point requested;
  std::thread requester([&flooded, &requested] {
    EXPECT_TRUE(eventually([&] { return fs::exists(flooded); }, 30s, "the child's flood"));
    requested = std::chrono::steady_clock::now();
    testing_util::request_stop();
  });
  const HostCli cli = child(30s, &stop);
  const HostRun run =
      cli.run({"pid", "out", "started\n", "flood", "out", std::to_string(PAST_THE_PIPE), "x",
               "touch", flooded.string(), "sleep", "300000"});
  requester.join();
  EXPECT_LT(std::chrono::steady_clock::now() - requested, 10s);
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.stopped);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, "started\n");
  EXPECT_EQ(handed_out(run), "started\n");
  EXPECT_TRUE(reaped(id_after(run.err, "pid")));
  // Once stopped, no further run starts.
  EXPECT_EQ(cli.run({"out", "again"}), HostRun{});
}

TEST(HostCliRun, ARunAskedToFinishOutlivesAStopByItsGraceAtMost) {
  struct Case {
    const char* name;
    OnStop on_stop;
    std::chrono::milliseconds grace;
    std::vector<std::string> steps;  // after the child marks that it runs
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {"a send that ends within its grace",
       OnStop::Finish,
       20s,
       {"sleep", "300", "out", "taken\n"},
       true,
       "taken\n"},
      {"a send that outlasts its grace",
       OnStop::Finish,
       500ms,
       {"out", "taking\n", "sleep", "300000"},
       false,
       "taking\n"},
      {"a poll", OnStop::Cut, 20s, {"sleep", "300000"}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StopListener stop;
    const testing_util::TempDir temp("kelto-host");
    const fs::path running = temp.path() / "running";
    std::thread requester([&running] {
      EXPECT_TRUE(eventually([&] { return fs::exists(running); }, 30s, "the child to run"));
      testing_util::request_stop();
    });
    std::vector<std::string> steps{"pid", "touch", running.string()};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    const HostCli cli = child(30s, &stop, HOST_OUTPUT_CAP, c.grace);
    const HostRun run = cli.run(steps, c.on_stop);
    requester.join();
    EXPECT_TRUE(stop.stopped());
    EXPECT_EQ(run.ok, c.ok) << ::testing::PrintToString(run);
    EXPECT_EQ(run.stopped, !c.ok);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(reaped(id_after(run.err, "pid")));
    // A stop that came before a run starts still starts none.
    EXPECT_EQ(cli.run({"out", "again"}, OnStop::Finish), HostRun{});
  }
}

TEST(HostCliRun, GrandchildrenHoldingThePipesDoNotHoldTheRunAndAreKilledAfterTheExit) {
  // Each run leaves two grandchildren that keep the pipes.
  const HostCli cli = child(30s);
  std::vector<testing_util::ProcessId> left;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    const HostRun run = cli.run({"holder", "300000", "holder", "300000", "out", "done\n"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.out, "done\n");
    const auto ids = ids_after(run.err, "grandchild");
    left.insert(left.end(), ids.begin(), ids.end());
  }
  ASSERT_EQ(left.size(), 6u);
  for (const auto id : left) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(eventually([id] { return ended(id); }, 10s, "the grandchild to end"));
  }
}

TEST(HostCliRun, ADaemonThatLetGoOfThePipesLivesOn) {
  // A child that let go of the pipes, as a daemon does, is not ours to end.
  // Under Wine the child first lets go of its console and waits for the
  // conhost that serves it to end: that conhost inherited the child's
  // handles, our pipes among them, and could hold them past the grace after
  // the child's exit. That wait can be long on a loaded machine: the run has
  // more than the host's usual time.
  const HostRun run = child(30s).run({"detach", "daemon", "300000", "out", "started\n"});
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.out, "started\n");
  const auto daemon = id_after(run.err, "daemon");
  // Whatever the run killed was killed before it returned.
  EXPECT_FALSE(ended(daemon));
  testing_util::end_process(daemon);
}

}  // namespace
}  // namespace kelto

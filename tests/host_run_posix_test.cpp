#include "platform/host_run.hpp"
#include "platform/command_line.hpp"
#include "host_run_checks.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// More than a pipe holds (64 KiB on Linux): a child that has written this
// much has had all but the last pipeful read.
constexpr std::size_t PAST_THE_PIPE = std::size_t{1} << 20;

// Stand-in host programs, written as small shell scripts into a fresh
// temporary directory per test.
class HostCliTest : public ::testing::Test {
 protected:

  std::string script(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  std::string read_file(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing_util::TempDir temp_{"kelto-host"};
  fs::path dir_ = temp_.path();
};

// What a caller acts on after one run of cli.
std::string out_of(const HostCli& cli, const std::vector<std::string>& args) {
  return std::string(handed_out(cli.run(args)));
}

// True when the process is gone or only a zombie nobody of ours can reap.
bool process_dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool no_child_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST_F(HostCliTest, EveryEndKeepsBothStreamsAndSaysHowTheRunEnded) {
  const HostRun ok =
      HostCli(script("ok", "printf 'out line\\n'; printf 'err line\\n' >&2")).run({});
  EXPECT_EQ(ok, (HostRun{"out line\n", "err line\n", true}));
  EXPECT_EQ(handed_out(ok), "out line\n");

  // A refusal may come on stdout from a failing run: both texts are kept.
  const HostRun failed = HostCli(script("fail", "echo out; echo err >&2; exit 3")).run({});
  EXPECT_EQ(failed, (HostRun{"out\n", "err\n", false}));
  EXPECT_EQ(handed_out(failed), "");

  const HostRun killed =
      HostCli(script("killed", "echo out; echo err >&2; kill -9 $$")).run({});
  EXPECT_EQ(killed, (HostRun{"out\n", "err\n", false}));
  EXPECT_EQ(handed_out(killed), "");
  EXPECT_TRUE(no_child_left());
}

// A run that cannot start says which program and the system's reason, for
// the person reading stderr and for the health line.
TEST_F(HostCliTest, ProgramThatCannotStartSaysWhichAndWhy) {
  const fs::path not_executable = dir_ / "hox";
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string bin;
    std::string reason;
  };
  const Case cases[] = {
      {(dir_ / "missing").string(), "No such file or directory"},
      {"kelto-no-such-program-on-path", "No such file or directory"},
      {not_executable.string(), "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bin);
    const HostRun run = HostCli(c.bin).run({"x"});
    HostRun want;
    want.not_started = true;
    want.err = "could not start the host program " + c.bin + " (" + c.reason + ")\n";
    EXPECT_EQ(run, want);
    EXPECT_EQ(handed_out(run), "");
  }
  EXPECT_TRUE(no_child_left());
}


TEST_F(HostCliTest, ArgumentsReachTheProgramUnchangedAndStdinIsEmpty) {
  // `cat` would hang on a terminal or an open pipe; /dev/null ends it at once.
  const HostCli cli(script("echo", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; cat"));
  const std::string out = out_of(cli, {"two words", "$HOME", "; echo hi", "--from", ""});
  EXPECT_EQ(out, "[two words]\n[$HOME]\n[; echo hi]\n[--from]\n[]\n");
}

TEST_F(HostCliTest, InvalidUtf8BecomesReplacementCharacter) {
  const HostCli cli(script("bytes", "printf 'a\\377b\\342\\237\\263\\n'"));
  EXPECT_EQ(out_of(cli, {}),
            "a\xEF\xBF\xBD"
            "b\xE2\x9F\xB3\n");
}

TEST_F(HostCliTest, MegabyteOnBothPipesDoesNotDeadlock) {
  // Each script fills the pipe it writes second only after the first one is
  // full: a reader that drained one pipe to its end first would hang here.
  const std::string mb = "head -c 1048576 /dev/zero | tr '\\0' ";
  const HostCli ok(script("big_ok", mb + "e >&2; " + mb + "o; exit 0"));
  const HostRun good = ok.run({});
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.out.size(), 1048576u);
  EXPECT_EQ(good.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(good.err.size(), 1048576u);
  EXPECT_EQ(good.err.find_first_not_of('e'), std::string::npos);

  const HostCli bad(script("big_bad", mb + "o; " + mb + "e >&2; exit 1"));
  const HostRun failed = bad.run({});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.out.size(), 1048576u);
  EXPECT_EQ(failed.err.size(), 1048576u);
  EXPECT_EQ(failed.err.find_first_not_of('e'), std::string::npos);
  EXPECT_TRUE(no_child_left());
}

TEST_F(HostCliTest, HangingRunIsKilledWithItsGroupAndReaped) {
  const std::string pid_file = (dir_ / "grandchild").string();
  const HostCli cli(script("hang", "echo started; sleep 300 & echo $! > '" + pid_file +
                                       "'; echo err >&2; sleep 300"),
                    1s);
  const auto start = std::chrono::steady_clock::now();
  const HostRun result = cli.run({});
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_FALSE(result.ok);  // a run that timed out is a failed run
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.out, "started\n");
  EXPECT_EQ(result.err_head(), "err");
  EXPECT_LT(took, 8s);
  EXPECT_TRUE(no_child_left());
  const pid_t grandchild = std::stoi(read_file("grandchild"));
  for (int i = 0; i < 100 && !process_dead(grandchild); ++i) ::usleep(10000);
  EXPECT_TRUE(process_dead(grandchild));
}

TEST_F(HostCliTest, AKilledRunHandsOverItsCompleteLinesOnly) {
  // A poll hands each frame over once: what it printed before hanging is
  // gone from the host, so its whole lines must still reach the caller.
  const HostCli cli(script("hang", "printf 'frame one\\nframe two\\nframe th'; sleep 300"), 1s);
  const HostRun result = cli.run({});
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.out, "frame one\nframe two\n");
  EXPECT_EQ(handed_out(result), "frame one\nframe two\n");
  EXPECT_EQ(out_of(cli, {}), "frame one\nframe two\n");

  // Nothing whole was printed: nothing is handed over.
  EXPECT_EQ(HostCli(script("partial", "printf 'frame'; sleep 300"), 1s).run({}).out, "");
  EXPECT_TRUE(no_child_left());
}

TEST_F(HostCliTest, OutputBeyondTheCapCutsTheRunAndKeepsTheLinesBeforeIt) {
  constexpr std::size_t CAP = 4096;
  struct Case {
    const char* name;
    std::string body;
    bool cut;
  };
  const Case cases[] = {
      {"exactly the cap", "head -c 4096 /dev/zero | tr '\\0' a", false},
      {"one byte over", "head -c 4097 /dev/zero | tr '\\0' a", true},
      // Endless output ends at the cap, long before the timeout.
      {"endless lines", "yes frame", true},
      {"endless standard error", "echo frame; yes oops >&2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostCli cli(script("flood", c.body), 20s, nullptr, CAP);
    const auto start = std::chrono::steady_clock::now();
    const HostRun run = cli.run({});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    testing_util::expect_flood_ending(run, c.cut, CAP);
    EXPECT_TRUE(no_child_left());
  }
  // What is kept of a cut run is its whole lines, each as printed.
  const HostRun lines = HostCli(script("lines", "yes frame"), 20s, nullptr, CAP).run({});
  EXPECT_GT(lines.out.size(), CAP - 6);
  EXPECT_EQ(lines.out.size() % 6, 0u);
  EXPECT_EQ(lines.out.substr(0, 12), "frame\nframe\n");
  EXPECT_EQ(lines.out.back(), '\n');
  EXPECT_EQ(handed_out(lines), lines.out);
  EXPECT_EQ(HostCli(script("over", "head -c 4097 /dev/zero | tr '\\0' a"), 20s, nullptr, CAP)
                .run({}).out,
            "");
}

TEST_F(HostCliTest, AStopCutsARunShortAndSaysSo) {
  const StopListener stop;
  // The child prints its first line, then more than a pipe holds with no
  // line end: once all of that is written, the run has read the line, and
  // only then does the stop come. The unfinished line is no output.
  const fs::path flooded = dir_ / "flooded";
  const HostCli cli(
      script("hang", "echo started; head -c " + std::to_string(PAST_THE_PIPE) +
                         " /dev/zero | tr '\\0' x; : > '" + flooded.string() + "'; sleep 300"),
      30s, &stop);
  // Blocked in this thread until the run waits, so the signal lands there.
  std::thread signaller([&flooded] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(flooded) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ::kill(::getpid(), SIGTERM);
  });
  const HostRun result = cli.run({});
  signaller.join();
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "started\n");
  EXPECT_EQ(handed_out(result), "started\n");
  EXPECT_TRUE(no_child_left());
  // Once stopped, no further run starts.
  EXPECT_EQ(cli.run({}), HostRun{});
}

// A run asked to finish after a stop (a send, which the host may be
// taking) has the grace to end, and is cut short when it outlasts it; a
// poll is cut at once. The child requests the stop itself, so that it
// lands while the run waits on it.
TEST_F(HostCliTest, ARunAskedToFinishOutlivesAStopByItsGraceAtMost) {
  struct Case {
    const char* name;
    OnStop on_stop;
    std::chrono::milliseconds grace;
    std::string body;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {"a send that ends within its grace", OnStop::Finish, 20s,
       "kill -TERM $PPID; sleep 0.3; echo taken", true, "taken\n"},
      {"a send that outlasts its grace", OnStop::Finish, 500ms,
       "kill -TERM $PPID; echo taking; sleep 300", false, "taking\n"},
      {"a poll", OnStop::Cut, 20s, "kill -TERM $PPID; sleep 300", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StopListener stop;
    const HostCli cli(script("run", c.body), 30s, &stop, HOST_OUTPUT_CAP, c.grace);
    const HostRun run = cli.run({}, c.on_stop);
    EXPECT_TRUE(stop.stopped());
    EXPECT_EQ(run.ok, c.ok);
    EXPECT_EQ(run.stopped, !c.ok);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(no_child_left());
    // A stop that came before a run starts still starts none.
    EXPECT_EQ(cli.run({}, OnStop::Finish), HostRun{});
  }
}

TEST_F(HostCliTest, GrandchildHoldingThePipesDoesNotHoldTheRun) {
  // The child exits at once, but a background grandchild inherited stdout.
  const std::string pid_file = (dir_ / "grandchild").string();
  const HostCli cli(script("linger", "sleep 300 & echo $! > '" + pid_file + "'; echo done"), 30s);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(out_of(cli, {}), "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(no_child_left());
  ::kill(std::stoi(read_file("grandchild")), SIGKILL);
}

TEST_F(HostCliTest, ChildrenLeftHoldingThePipesAreKilledAfterTheExit) {
  // Each run leaves two background children that keep the pipes.
  const std::string pids = (dir_ / "pids").string();
  const std::string leave = "sleep 300 & echo $! >> '" + pids + "'; ";
  const HostCli cli(script("leave", leave + leave + "echo done"), 30s);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const HostRun result = cli.run({});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.out, "done\n");
  }
  std::istringstream listed(read_file("pids"));
  std::vector<pid_t> left;
  for (pid_t pid = 0; listed >> pid;) left.push_back(pid);
  ASSERT_EQ(left.size(), 6u);
  for (int i = 0; i < 100 && !std::all_of(left.begin(), left.end(), process_dead); ++i) {
    ::usleep(10000);
  }
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](pid_t pid) { return !process_dead(pid); }),
            0);
  EXPECT_TRUE(no_child_left());

  // A child that let go of the pipes, as a daemon does, is not ours to end.
  const std::string pid_file = (dir_ / "daemon").string();
  EXPECT_EQ(HostCli(script("daemon", "sleep 300 >/dev/null 2>&1 & echo $! > '" + pid_file +
                                         "'; echo started"))
                .run({}).out,
            "started\n");
  const pid_t daemon = std::stoi(read_file("daemon"));
  ::usleep(100000);
  EXPECT_FALSE(process_dead(daemon));
  ::kill(daemon, SIGKILL);
}


TEST_F(HostCliTest, ABodyPastLinuxsArgumentLimitIsCutToFitAndArrivesWhole) {
  const HostCli cli(script("length", "printf '%s' \"$2\" | wc -c"));
  const std::string fits(131071, 'a');
  EXPECT_EQ(fit_last_argument(cli.bin(), {"send"}, fits), fits);
  EXPECT_EQ(out_of(cli, {"send", fits}), "131071\n");
  const std::string fitted = fit_last_argument(cli.bin(), {"send"}, fits + "b");
  EXPECT_TRUE(fitted.ends_with(CUT_MARK));
  EXPECT_EQ(fitted.size(), 131071u);
  EXPECT_EQ(out_of(cli, {"send", fitted}), "131071\n");
  // Unfitted, the system refuses it and nothing is sent.
  const HostRun refused = cli.run({"send", fits + "b"});
  EXPECT_TRUE(refused.not_started);
  EXPECT_EQ(refused.err,
            "could not start the host program " + cli.bin() + " (Argument list too long)\n");
}

}  // namespace
}  // namespace kelto

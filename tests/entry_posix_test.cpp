// The built kelto-shell binary against a stand-in host program: the command
// line, the exits on a refused link, and termination by signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "../sim/spawn.hpp"
#include "child_exit_posix.hpp"
#include "eventually.hpp"
#include "file_text.hpp"
#include "link_tokens.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_util::SECRET_TOKEN;
const fs::path BINARY = fs::path(KELTO_BUILD_DIR) / "kelto-shell";

using testing_util::read_file;

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The build makes kelto-shell before these tests, so it is always there.
    ASSERT_TRUE(fs::exists(BINARY)) << BINARY;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The stand-in host: logs each call, answers by command. `bind` and
  // `drive` are shell snippets run for bind-shell and drive-poll.
  void host(const std::string& bind, const std::string& drive) {
    const fs::path path = dir_ / "hox";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo \"$*\" >> '" << (dir_ / "calls").string() << "'\n"
                        << "case \"$*\" in\n"
                        << "  *bind-shell*) " << bind << " ;;\n"
                        << "  *drive-poll*) " << drive << " ;;\n"
                        << "esac\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  // Starts kelto-shell with args, its standard output and error going to
  // the files out and err.
  void start(const std::vector<std::string>& args) {
    const auto file = [this](const char* name) {
      return hoxsim::Fd(
          ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    };
    const hoxsim::Fd out = file("out");
    const hoxsim::Fd err = file("err");
    hoxsim::Spawn what{
        .argv = {BINARY.string()},
        .environment = {{"HOX_BIN", (dir_ / "hox").string()}, {"XDG_STATE_HOME", dir_.string()}},
        .out = out.get(),
        .err = err.get()};
    what.argv.insert(what.argv.end(), args.begin(), args.end());
    const auto started = hoxsim::spawn(what);
    ASSERT_TRUE(std::holds_alternative<pid_t>(started)) << std::get<std::string>(started);
    pid_ = std::get<pid_t>(started);
  }

  // The exit status (128 plus the signal's number when a signal ended it),
  // or none when the process is still running after limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    return testing_util::wait_child_exit(pid_, limit);
  }

  // Waits until the stand-in host has been called with text in its words.
  ::testing::AssertionResult wait_for_call(const std::string& text) {
    return testing_util::eventually(
        [&] { return read_file(dir_ / "calls").find(text) != std::string::npos; }, 5s,
        "a host call with " + text);
  }

  std::string out() { return read_file(dir_ / "out"); }
  std::string err() { return read_file(dir_ / "err"); }

  testing_util::TempDir temp_{"kelto-entry"};
  fs::path dir_ = temp_.path();
  pid_t pid_ = -1;
};

TEST_F(EntryTest, CommandLine) {
  host("", "");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string usage = "usage: kelto-shell --link <token> [--owner <owner>] [--id <id>]\n";
  const Case cases[] = {
      {{"--version"}, 0, "kelto-shell " KELTO_PROJECT_VERSION "\n", ""},
      {{"--help"}, 0, usage, ""},  // then the environment it reads
      {{}, 2, "", usage},
      {{"--link"}, 2, "", usage},
      {{"--owner", "alice"}, 2, "", usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    start(c.args);
    EXPECT_EQ(wait_exit(5s), c.status);
    if (c.args == std::vector<std::string>{"--help"}) {
      // One line on what the program is, then the usage, where the owner
      // state lives, and the environment.
      EXPECT_EQ(out().rfind("kelto-shell paces one agent", 0), 0u);
      EXPECT_NE(out().find("\n\n" + c.out), std::string::npos);
      EXPECT_NE(out().find("$XDG_STATE_HOME/kelto/state/<owner>.json"), std::string::npos);
      EXPECT_NE(out().find("KELTO_POLL_REST_MS"), std::string::npos);
      EXPECT_NE(out().find("KELTO_PING_HOLDOUT"), std::string::npos);
      EXPECT_NE(out().find("HOX_BIN"), std::string::npos);
      // Where the log is, for the state folder this run would use, and the
      // check.
      EXPECT_NE(out().find("  " + (dir_ / "kelto" / "log" / "<owner>.log").string() + ", and\n  " +
                           (dir_ / "kelto" / "kelto-shell.log").string() +
                           " before the host names the owner\n"),
                std::string::npos)
          << out();
      EXPECT_NE(out().find("\n       kelto-shell --check "), std::string::npos);
      // Where the history and its page are, and how to draw it on demand.
      EXPECT_NE(out().find("  " + (dir_ / "kelto" / "history" / "<owner>.jsonl").string() +
                           ", and the page drawn from\n  it, " +
                           (dir_ / "kelto" / "report" / "<owner>.html").string()),
                std::string::npos)
          << out();
      EXPECT_NE(out().find("\n       kelto-shell --report "), std::string::npos);
    } else {
      EXPECT_EQ(out(), c.out);
    }
    EXPECT_EQ(err(), c.err);
  }
}

TEST_F(EntryTest, BindRefusalEndsTheProcess) {
  host("echo 'BIND_SHELL_REFUSED: no instance holds this link token'; exit 1", "");
  start({"--link", SECRET_TOKEN});
  const auto status = wait_exit(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_EQ(err().rfind("kelto-shell: ", 0), 0u);
  EXPECT_EQ(err().find(SECRET_TOKEN), std::string::npos);
}

TEST_F(EntryTest, LinkRefusalAtDrivePollEndsTheProcessWithOneLine) {
  host("echo 'BOUND_SHELL:KELTO-0 owner=alice status=online'",
       "echo 'DRIVE_POLL_REFUSED:KELTO-0: no instance holds this link token' >&2; exit 1");
  start({"--link", SECRET_TOKEN});
  const auto status = wait_exit(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  const std::string text = err();
  EXPECT_EQ(text.rfind("kelto-shell: ", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(text.find(SECRET_TOKEN), std::string::npos);
}

TEST_F(EntryTest, TerminationSignalsEndTheLoopWithStatusZero) {
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    fs::remove(dir_ / "calls");
    host("echo 'BOUND_SHELL:KELTO-0 owner=alice status=online'",
         "echo 'DRIVE_EMPTY:KELTO-0 (no pending drive)'");
    start({"--link", SECRET_TOKEN});
    ASSERT_TRUE(wait_for_call("api poll --link"));
    ::kill(pid_, signo);
    EXPECT_EQ(wait_exit(3s), 0);
    EXPECT_EQ(err(), "");
  }
}

TEST_F(EntryTest, ASignalEndsAHostRunThatHangs) {
  for (const int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    fs::remove(dir_ / "calls");
    host("echo 'BOUND_SHELL:KELTO-0 owner=alice status=online'", "sleep 30");
    start({"--link", SECRET_TOKEN});
    // Logged by the host program as it starts, so the run is under way.
    ASSERT_TRUE(wait_for_call("drive-poll"));
    ::kill(pid_, signo);
    // Well before the host run's own ten-second timeout.
    EXPECT_EQ(wait_exit(3s), 0);
  }
}

TEST_F(EntryTest, AHostProgramThatCannotStartIsNamedWithTheSystemsReason) {
  // No host is written: HOX_BIN names a file that is not there.
  start({"--link", SECRET_TOKEN});
  std::string err_text;
  EXPECT_TRUE(testing_util::eventually(
      [&] { return (err_text = err()).find('\n') != std::string::npos; }, 5s, "a line on stderr"));
  EXPECT_EQ(err_text.substr(0, err_text.find('\n') + 1),
            "kelto-shell: could not start the host program " + (dir_ / "hox").string() +
                " (No such file or directory); binding again in 1s\n");
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(3s), 0);
}

TEST_F(EntryTest, AFailingBindIsRetriedAndASignalEndsTheWait) {
  host("exit 1", "");
  start({"--link", SECRET_TOKEN, "--owner", "alice"});
  ASSERT_TRUE(wait_for_call("bind-shell"));
  // The first retry comes after about a second.
  std::string calls;
  EXPECT_TRUE(testing_util::eventually(
      [&] {
        calls = read_file(dir_ / "calls");
        return std::count(calls.begin(), calls.end(), '\n') >= 2;
      },
      5s, "a second bind"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2);
  EXPECT_EQ(calls.find("drive-poll"), std::string::npos);
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(3s), 0);
}

}  // namespace
}  // namespace kelto

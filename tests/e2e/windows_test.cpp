// End-to-end on Windows: the Windows build under Wine against the simulated
// host. hox-relay.exe, the Windows host program, hands each host command to
// the Linux hox-sim through `hox-sim relay serve`. The Windows build lies
// in KELTO_WINDOWS_BUILD_DIR; without it every test here fails, none skips.
// Each Windows process start costs Wine some 200 ms, so the scenarios are
// few and each covers much.

#include <sys/wait.h>

#include <cstring>
#include <optional>

#include "harness.hpp"

namespace kelto::e2e {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

const fs::path WINDOWS_BUILD_DIR = KELTO_WINDOWS_BUILD_DIR;
const fs::path SHELL_EXE = WINDOWS_BUILD_DIR / "kelto-shell.exe";
const fs::path RELAY_EXE = WINDOWS_BUILD_DIR / "hox-relay.exe";

void fail_without_the_windows_build() {
  for (const fs::path& file : {SHELL_EXE, RELAY_EXE}) {
    ASSERT_TRUE(fs::is_regular_file(file))
        << file
        << " is missing: build the Windows side first (cmake -S . -B build-windows -G "
           "Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake && cmake --build "
           "build-windows), or configure KELTO_WINDOWS_BUILD_DIR";
  }
}

// Runs argv from the search path with every standard stream on /dev/null.
void run_quietly(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid > 0) ::waitpid(pid, nullptr, 0);
}

// The prefix and the output Wine runs with here: the Windows build's own
// prefix, booted by its unit tests, unless one is given. Wine boots the
// prefix (a second or more, starting its services) whenever its server has
// ended with the last Windows process, and the services keep the standard
// streams of the program whose start booted them. So the server is asked
// to linger 30 s after the last Windows process (one already running stays
// as it is), and a first program boots the prefix with nothing to inherit.
void set_up_wine() {
  ::setenv("WINEPREFIX", (WINDOWS_BUILD_DIR / "wineprefix").c_str(), 0);
  ::setenv("WINEDEBUG", "-all", 0);
  run_quietly({"wineserver", "-p30"});
  run_quietly({"wine", SHELL_EXE.string(), "--version"});
}

// The relay alone, as a person runs it: `hox-sim relay serve` and
// hox-relay.exe under Wine give what hox-sim gives run directly (standard
// output and error byte for byte, with no line ends rewritten and NUL and
// invalid UTF-8 bytes intact, and the exit status); the server refuses a
// wrong key and anything but a host command.
class WindowsRelay : public Host {
 protected:
  pid_t server = -1;

  void SetUp() override {
    fail_without_the_windows_build();
    if (HasFatalFailure()) return;
    Host::SetUp();
    if (HasFatalFailure()) return;
    set_up_wine();
    int said[2];
    ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
    server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      ::dup2(said[1], 1);
      ::execl(SIM_BIN.c_str(), SIM_BIN.c_str(), "relay", "serve", nullptr);
      ::_exit(127);
    }
    ::close(said[1]);
    // The two settings, one a line.
    std::string text;
    char c = 0;
    while (std::count(text.begin(), text.end(), '\n') < 2 && ::read(said[0], &c, 1) == 1) text += c;
    ::close(said[0]);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      ASSERT_NE(eq, std::string::npos) << text;
      ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    ASSERT_NE(std::getenv("HOX_RELAY_KEY"), nullptr) << text;
  }

  void TearDown() override {
    if (server > 0) {
      ::kill(server, SIGTERM);
      int status = 0;
      ::waitpid(server, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the server ends on SIGTERM";
    }
    ::unsetenv("HOX_RELAY_PORT");
    ::unsetenv("HOX_RELAY_KEY");
    Host::TearDown();
  }

  Ran relayed(const Words& args) {
    Words argv{"wine", RELAY_EXE.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }
};

TEST_F(WindowsRelay, GivesWhatHoxSimGivesAndRefusesTheRest) {
  struct Case {
    std::string name;
    Words setup;  // a hox-sim command first, for both runs
    Words args;
  };
  const Case cases[] = {
      {"DigestDocument", {}, {"api", "--adapter", "KELTO", "digest", "--link", token}},
      {"DeadLinkRefusalOnStandardError",
       {"refusals", "stderr"},
       {"api", "poll", "--link", std::string(32, '0')}},
      {"WrongArgumentList", {}, {"api", "--adapter", "KELTO", "digest", "--link"}},
      {"InvalidUtf8AndNul",
       {"fault", "binary", "--on", "digest", "--runs", "2"},
       {"api", "--adapter", "KELTO", "digest", "--link", token}},
      {"FailingWithAStatus",
       {"fault", "fail", "--runs", "2", "--status", "7", "--message", "a \"quoted\"\r\nCRLF"},
       {"send", "ada", "x"}},
  };
  ASSERT_EQ(sim({"agent", "say", "line one\nline two"}).status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.setup.empty()) {
      ASSERT_EQ(sim(c.setup).status, 0);
    }
    const Ran direct = sim(c.args);
    const Ran through = relayed(c.args);
    EXPECT_EQ(through.status, direct.status);
    EXPECT_EQ(through.out, direct.out);
    EXPECT_EQ(through.err, direct.err);
  }

  const Ran person = relayed({"start", "--owner", "eve"});
  EXPECT_EQ(person.status, 2);
  EXPECT_EQ(person.err,
            "hox-sim relay: refused: only host commands are relayed, and 'start' is none\n");
  EXPECT_EQ(trimmed(sim({"status"}).out).find("host for owner ada"), 0u) << "the host is as it was";

  ::setenv("HOX_RELAY_KEY", std::string(32, 'f').c_str(), 1);
  const Ran wrong_key = relayed({"api", "--adapter", "KELTO", "digest", "--link", token});
  EXPECT_EQ(wrong_key.status, 2);
  EXPECT_EQ(wrong_key.out, "");
  EXPECT_EQ(wrong_key.err, "hox-sim relay: refused: the key is not this server's\n");
}

}  // namespace
}  // namespace kelto::e2e

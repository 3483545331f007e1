// End-to-end on Windows: the Windows kelto-shell.exe under Wine against the
// simulated host playing Windows. The instance runs hox-relay.exe as its
// host program, which hands each host command to the Linux hox-sim through
// the relay server that `shell spawn` starts beside the instance. The
// Windows build lies in KELTO_WINDOWS_BUILD_DIR; without it every test here
// fails, none skips. Each Windows process start costs Wine some 200 ms, so
// the scenarios are few and each covers much.

#include <sys/wait.h>

#include <cstring>
#include <optional>

#include "../file_text.hpp"
#include "harness.hpp"

namespace kelto::e2e {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

const fs::path WINDOWS_BUILD_DIR = KELTO_WINDOWS_BUILD_DIR;
const fs::path SHELL_EXE = WINDOWS_BUILD_DIR / "kelto-shell.exe";
const fs::path RELAY_EXE = WINDOWS_BUILD_DIR / "hox-relay.exe";

// Keeping a 100 MiB flood even once takes more than this; the resident
// under Wine needs some 31 MiB at rest (Wine's own libraries and heaps)
// and reaches some 63 MiB while it keeps the 16 MiB it reads of one stream
// before it kills the run.
constexpr std::uint64_t FLOOD_PEAK_LIMIT_KIB = 96 * 1024;

// A Linux path as a Windows program under Wine sees it.
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

void fail_without_the_windows_build() {
  for (const fs::path& file : {SHELL_EXE, RELAY_EXE}) {
    ASSERT_TRUE(fs::is_regular_file(file))
        << file
        << " is missing: build the Windows side first (cmake -S . -B build-windows -G "
           "Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake && cmake --build "
           "build-windows), or configure KELTO_WINDOWS_BUILD_DIR";
  }
}

// Readies the Wine prefix as every Windows run of this project does
// (scripts/wine --boot: the server lingering after the last Windows process,
// the services started by a program that hands them no stream of ours), and
// takes the prefix and the output Wine runs with here from it, for the
// tests and hox-sim, which start wine themselves.
void set_up_wine() {
  const Ran booted = run({(fs::path(KELTO_SOURCE_DIR) / "scripts" / "wine").string(), "--boot"});
  ASSERT_EQ(booted.status, 0) << booted.err;
  std::istringstream lines(booted.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << booted.out;
    ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  ASSERT_NE(std::getenv("WINEPREFIX"), nullptr) << booted.out;
}

struct Process {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string command;  // the command line, words joined by spaces
};

// The processes still running (zombies have ended) whose command line
// holds every one of texts. Wine shows a Windows process's command line.
std::vector<Process> running(const std::vector<std::string>& texts) {
  std::vector<Process> found;
  for (const ProcessEntry& p : process_table()) {
    if (p.state == 'Z' || p.state == 'X') continue;
    std::ifstream cmdline(p.dir / "cmdline", std::ios::binary);
    std::string command{std::istreambuf_iterator<char>(cmdline), {}};
    std::replace(command.begin(), command.end(), '\0', ' ');
    bool all = true;
    for (const auto& text : texts) all = all && command.find(text) != std::string::npos;
    if (all) found.push_back(Process{p.pid, p.parent, command});
  }
  return found;
}

Words commands(const std::vector<Process>& processes) {
  Words out;
  for (const auto& p : processes) out.push_back(std::to_string(p.pid) + ": " + p.command);
  return out;
}

bool is_running(pid_t pid) {
  const auto state = process_state(pid);
  return state.has_value() && *state != 'Z' && *state != 'X';
}

// Waits up to limit until none of pids runs; those still running then.
std::vector<pid_t> still_running(std::vector<pid_t> pids, std::chrono::milliseconds limit) {
  testing_util::eventually(
      [&pids] {
        std::erase_if(pids, [](pid_t pid) { return !is_running(pid); });
        return pids.empty();
      },
      limit, "the processes to end");
  return pids;
}

// The processes whose command line holds every one of texts, found now,
// that still run after limit. A host command the resident runs meanwhile
// ends well within it, even one it started just now; what a run left behind
// does not.
Words lasting(const std::vector<std::string>& texts, std::chrono::milliseconds limit = 10s) {
  std::vector<Process> found = running(texts);
  std::vector<pid_t> pids;
  for (const auto& p : found) pids.push_back(p.pid);
  const auto left = still_running(pids, limit);
  std::erase_if(found, [&left](const Process& p) {
    return std::find(left.begin(), left.end(), p.pid) == left.end();
  });
  return commands(found);
}

// Whether pid is a child of ancestor, or a child of one, and so on, as
// table has them.
bool descends_from(pid_t pid, pid_t ancestor, const std::vector<ProcessEntry>& table) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [pid](const ProcessEntry& p) { return p.pid == pid; });
    if (it == table.end()) return false;
    if (it->parent == ancestor) return true;
    pid = it->parent;
  }
  return false;
}

// The number after `marker` in text, or -1.
pid_t pid_after(const std::string& text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string::npos) return -1;
  return static_cast<pid_t>(std::stol(text.substr(at + marker.size())));
}

// A simulated host beside a booted Wine prefix, with the Windows build there.
class WineHost : public Host {
 protected:
  void SetUp() override {
    fail_without_the_windows_build();
    if (HasFatalFailure()) return;
    Host::SetUp();
    if (HasFatalFailure()) return;
    set_up_wine();
  }
};

class WindowsHost : public WineHost {
 protected:
  pid_t instance = -1;      // the Wine process running kelto-shell.exe
  pid_t relay_server = -1;  // the hox-sim relay server that owns it

  void SetUp() override {
    WineHost::SetUp();
    if (HasFatalFailure()) return;
    // The state folder as the Windows program names it.
    ::setenv("XDG_STATE_HOME", windows_path(dir / "state").c_str(), 1);
    const Ran started =
        sim({"start", "--owner", "ada", "--platform", "windows", "--relay", RELAY_EXE.string()});
    ASSERT_EQ(started.status, 0) << started.err;
    token = trimmed(sim({"token"}).out);
  }

  void TearDown() override {
    if (instance > 0) sim({"shell", "teardown"});
    if (HasFailure()) {
      std::ifstream log(dir / "host" / "shell.log");
      std::cerr << "---- the host's log:\n" << log.rdbuf() << "----\n";
    }
    Host::TearDown();
  }

  // `hox-sim shell spawn`, then waits for the bind.
  void spawn(const Words& how = {"--shell", SHELL_EXE.string()}) {
    Words words{"shell", "spawn"};
    words.insert(words.end(), how.begin(), how.end());
    const Ran spawned = sim(words);
    ASSERT_EQ(spawned.status, 0) << spawned.err;
    instance = pid_after(spawned.out, "as pid ");
    relay_server = pid_after(spawned.out, "relayed by pid ");
    ASSERT_GT(instance, 0) << spawned.out;
    ASSERT_GT(relay_server, 0) << spawned.out;
    // A Wine prefix whose server has ended boots again first.
    ASSERT_FALSE(until("bound", {"--notices"}, "60s").empty());
  }

  // The host notice saying how the instance ended, waiting for it.
  std::string end_notice() {
    const auto entries = until("(pid " + std::to_string(instance) + ") ", {"--notices"}, "30s");
    return entries.empty() ? "" : entries.back().value("body", "");
  }

  // Sets a fault on drive-poll that hangs its next run for a minute, and
  // waits until a run hangs in it; the pids of the relay running that
  // command and of the hox-sim child answering it. Until the hung run ends
  // no other host command runs, so those are the only ones with the verb.
  std::pair<pid_t, pid_t> hang_a_drive_poll() {
    EXPECT_EQ(sim({"fault", "hang", "--on", "drive-poll", "--runs", "1", "--for", "60s"}).status,
              0);
    EXPECT_TRUE(faults_taken()) << "no drive-poll hangs";
    pid_t relay = -1;
    pid_t child = -1;
    testing_util::eventually(
        [&] {
          for (const auto& p : running({"drive-poll", token})) {
            if (p.command.find("hox-relay.exe") != std::string::npos) relay = p.pid;
            if (p.command.starts_with(SIM_BIN.string() + " ")) child = p.pid;
          }
          return relay > 0 && child > 0;
        },
        10s, "the relay and the hox-sim child of the hung drive-poll");
    EXPECT_GT(relay, 0) << "no relay runs the hung drive-poll";
    EXPECT_GT(child, 0) << "no hox-sim child answers the hung drive-poll";
    return {relay, child};
  }

  // Waits up to 10 s until the owner's file under the state folder, the
  // state file unless named, holds text.
  ::testing::AssertionResult saved(std::string_view text,
                                   const fs::path& file = "state/ada.json") const {
    return testing_util::eventually(
        [&] {
          return testing_util::read_file(dir / "state" / "kelto" / file).find(text) !=
                 std::string::npos;
        },
        10s, std::string(text) + " in " + file.string());
  }
};

// The whole round under Wine: the bind, a ping on idle, the stretch report
// after the return to work, a status answered with its health line, a
// classify saved, then the Wine process killed outright (SIGKILL, as
// TerminateProcess would) with nothing of it left, and spawned again with
// the class still there.
TEST_F(WindowsHost, PacesReportsAndKeepsAClassThroughAKill) {
  spawn();

  ASSERT_EQ(sim({"agent", "idle", "--ago", "90s"}).status, 0);
  const json ping = message("idle ~");
  EXPECT_EQ(ping.value("from", ""), "KELTO-0");
  EXPECT_EQ(ping.value("flags", json::array()), json::array({"idle-only", "ephemeral"}));
  EXPECT_TRUE(contains(ping, "⟳ **kelto** — idle ~1m (as of ")) << ping;

  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  const json report = message("stretch board");
  EXPECT_EQ(report.value("flags", json::array()), json::array({"active-only"}));
  EXPECT_TRUE(contains(report, "after ~1m")) << report;
  const std::string id = board_id(report.value("body", ""));
  ASSERT_EQ(id.size(), 6u) << report;

  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json answer = message("status —");
  EXPECT_TRUE(contains(answer, "\nhealth: up ")) << answer;
  EXPECT_TRUE(contains(answer, "; host runs ")) << answer;
  EXPECT_TRUE(contains(answer, "; pings 1, 1 answered by a return to work")) << answer;

  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "classify", id + "-0", "ci_run"}).status, 0);
  EXPECT_TRUE(contains(message("classified"), "as ci_run"));
  // The batch that held the classify is saved once its answers are out.
  ASSERT_TRUE(saved("ci_run")) << "not saved in " << dir / "state";
  // The history keeps the round, and the page was drawn when the stretch
  // ended, under the state folder as the Windows program names it.
  EXPECT_TRUE(saved(R"("kind":"classify")", "history/ada.jsonl"));
  EXPECT_TRUE(saved(R"("kind":"stretch")", "history/ada.jsonl"));
  EXPECT_TRUE(saved("<title>", "report/ada.html"));

  // Killed while a host command runs, its relay in the instance's job: the
  // job ends the relay, the server the command. Not while the instance
  // starts a relay: Wine leaves a process whose creator dies inside
  // CreateProcess stuck in its start-up, outside any job.
  const auto [relay, child] = hang_a_drive_poll();
  ASSERT_EQ(::kill(instance, SIGKILL), 0);
  EXPECT_NE(end_notice().find("was killed by signal 9"), std::string::npos);
  EXPECT_EQ(still_running({relay_server, relay, child}, 5s), std::vector<pid_t>{})
      << "relay server " << relay_server << ", relay " << relay << ", hox-sim child " << child;
  EXPECT_EQ(commands(running({token})), Words{}) << "left behind by the killed instance";

  spawn();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  EXPECT_TRUE(contains(message("status —"), " 1 class in the registry."));

  // On demand, from a terminal, with the instance running.
  const Ran drawn = run({"wine", SHELL_EXE.string(), "--report"});
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_TRUE(drawn.out.starts_with("page: " +
                                    windows_path(dir / "state" / "kelto" / "report" / "ada.html")))
      << drawn.out;
  EXPECT_NE(drawn.out.find("\nLast 7 days: 1 ping, 1 answered"), std::string::npos) << drawn.out;
}

// The holdout under Wine, its draws from Windows' entropy through the
// MinGW standard library: some pings that fall due are held back, the
// history keeps them, only the others reach the agent, and the status says
// so. As on Linux (holdout_test.cpp), it draws until it has seen both
// kinds, for at most 40 stretches: all alike comes once in 2^39 runs.
TEST_F(WindowsHost, AHoldoutHoldsSomePingsBackAndTheStatusSaysSo) {
  ::setenv("KELTO_PING_HOLDOUT", "50", 1);
  spawn();
  HistoryPings pings;
  for (int i = 0; i < 40 && (pings.sent.empty() || pings.held.empty()); ++i) {
    pings = ping_a_fresh_stretch(30s);
    ASSERT_FALSE(HasFailure());
  }
  ASSERT_FALSE(pings.held.empty()) << "no ping held back in 40 stretches";
  ASSERT_FALSE(pings.sent.empty()) << "no ping sent in 40 stretches";
  EXPECT_EQ(pings_delivered(), pings.sent.size());
  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json status = message("status —", "30s");
  EXPECT_TRUE(contains(status, "; a holdout is on at 50 %: " + std::to_string(pings.held.size()) +
                                   (pings.held.size() == 1 ? " ping" : " pings") +
                                   " held back at random."))
      << status;
}

// Owner text that a shell or cmd.exe would read as commands, variables,
// quoting or line ends travels as an argument of the Windows command line
// kelto-shell.exe builds for hox-relay.exe, then through the relay to the
// host's `send`: the answers that repeat it carry it byte for byte. Each
// text goes twice: as the name of a classify (in the verb's JSON body, so a
// line feed can travel) and, where it has no line feed, as the verb itself
// (an attribute of the relayed frame). The texts stay within the 64
// characters an answer repeats whole.
TEST_F(WindowsHost, HostileOwnerTextReachesSendUnchanged) {
  struct Hostile {
    std::string name;
    std::string text;
  };
  const Hostile hostile[] = {
      {"Quotes", R"(say "hi" and ""twice"" then "unclosed)"},
      {"Backslashes", R"(C:\dir\ \\server\share \"q\" and a last \)"},
      {"BackslashesBeforeAQuote", R"(a\\\"b\\"c\)"},
      {"PercentVariables", "%PATH% %USERPROFILE%% 100%"},
      {"DelayedExpansion", "!x! !PATH! ^!"},
      {"CommandSeparators", "& calc & exit | more ^ < nul > out && || ("},
      {"LineFeeds", "first\nsecond\n\nthird"},
      {"LoopSign", "⟳ **kelto** ⟳"},
      {"Everything", "\"%PATH%\" !x! & calc \\\"\n⟳ end\\"},
  };
  spawn();
  std::size_t expected = 0;
  for (const auto& h : hostile) {
    ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "classify", "abc234-1", h.text}).status, 0);
    ++expected;
    if (h.text.find('\n') == std::string::npos) {
      ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", h.text}).status, 0);
      ++expected;
    }
  }
  std::vector<std::string> bodies;
  ASSERT_TRUE(testing_util::eventually(
      [&] {
        bodies.clear();
        for (const json& m : inbox()) {
          if (m.value("from", "") == "KELTO-0") bodies.push_back(m.value("body", ""));
        }
        return bodies.size() >= expected;
      },
      60s, "an answer to every verb"));
  const auto sent = [&bodies](const std::string& part) {
    return std::any_of(bodies.begin(), bodies.end(), [&part](const std::string& body) {
      return body.find(part) != std::string::npos;
    });
  };
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    EXPECT_TRUE(sent("`" + h.text + "` is not a class name")) << "the classify name";
    if (h.text.find('\n') == std::string::npos) {
      EXPECT_TRUE(sent("refused " + h.text + ": unknown op")) << "the verb";
    }
  }
}

// A host command that hangs is killed at kelto-shell's timeout (10 s): the
// relay by kelto-shell's job, then the hox-sim child (and its process
// group) by the relay server once the relay's connection drops. Nothing of
// it is left, and the resident paces on.
TEST_F(WindowsHost, HungHostCommandLeavesNothingBehind) {
  spawn();
  const auto [relay, child] = hang_a_drive_poll();
  ASSERT_GT(relay, 0);
  ASSERT_GT(child, 0);
  const pid_t handler = [child] {
    for (const ProcessEntry& p : process_table()) {
      if (p.pid == child) return p.parent;
    }
    return pid_t{-1};
  }();
  // The hang began before we found it; the timeout is 10 s from its start.
  EXPECT_EQ(still_running({relay, child, handler}, 15s), std::vector<pid_t>{})
      << "relay " << relay << ", hox-sim child " << child << ", server's handler " << handler;
  EXPECT_EQ(lasting({"drive-poll", token}), Words{});

  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json answer = message("status —", "25s");
  EXPECT_TRUE(contains(answer, "drive-poll: timed out")) << answer;
  ASSERT_EQ(sim({"agent", "idle", "--ago", "90s"}).status, 0);
  EXPECT_TRUE(contains(message("idle ~", "25s"), "⟳ **kelto** — idle ~1m"));
}

// A host that floods one answer with 100 MiB: kelto-shell.exe keeps at
// most 16 MiB of a stream, then kills the run, so its peak memory (the
// Wine process's VmHWM) stays below the flood; the relay streams the flood
// without keeping it.
TEST_F(WindowsHost, HundredMegabyteFloodKeepsMemoryBounded) {
  spawn();
  ASSERT_EQ(sim({"fault", "flood", "--on", "poll", "--runs", "1", "--mb", "100"}).status, 0);
  ASSERT_EQ(sim({"wait", "--timeout", "40s"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json answer = message("status —", "25s");
  EXPECT_TRUE(contains(answer, "poll: printed more than")) << answer;
  const auto peak = peak_rss_kib(instance);
  ASSERT_TRUE(peak.has_value());
  EXPECT_LT(*peak, FLOOD_PEAK_LIMIT_KIB) << "peak resident set in KiB";
  EXPECT_EQ(lasting({SIM_BIN.string() + " api poll", token}), Words{});
}

// SIGINT reaches a Windows program under Wine as the console's Ctrl-C:
// kelto-shell.exe ends with status 0, also when the signal lands while a
// host command runs, which is cut short with all it started, unless it is
// a send, which may finish first. The relay server ends with its instance.
// Sent straight to the Wine process, and as `shell teardown` sends it.
TEST_F(WindowsHost, ConsoleControlEventEndsItWithStatusZero) {
  struct Case {
    std::string name;
    bool mid_run;   // sent while a drive-poll hangs
    bool mid_send;  // sent while a send answering a status takes half a second
    bool by_teardown;
  };
  const Case cases[] = {
      {"AtRest", false, false, false},
      {"WhileAHostCommandRuns", true, false, false},
      {"WhileASendRuns", false, true, false},
      {"ByTheHostsTeardown", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spawn();
    std::vector<pid_t> hung;
    if (c.mid_run) {
      const auto [relay, child] = hang_a_drive_poll();
      hung = {relay, child};
    }
    if (c.mid_send) {
      ASSERT_EQ(sim({"fault", "hang", "--on", "send", "--runs", "1", "--for", "500ms"}).status, 0);
      ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
      ASSERT_TRUE(faults_taken()) << "no send answers the status";
    }
    const auto signalled = std::chrono::steady_clock::now();
    if (c.by_teardown) {
      const Ran torn = sim({"shell", "teardown"});
      EXPECT_EQ(torn.out, "KELTO-0 torn down; its link token is dead\n");
    } else {
      ASSERT_EQ(::kill(instance, SIGINT), 0);
    }
    const std::string notice = end_notice();
    EXPECT_NE(notice.find("exited with status 0"), std::string::npos) << notice;
    EXPECT_EQ(still_running({relay_server}, 5s), std::vector<pid_t>{});
    // Well before the 10 s timeout: the stop cut the run short.
    EXPECT_EQ(still_running(hung, 1s), std::vector<pid_t>{});
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 8s);
    EXPECT_EQ(lasting({token}), Words{});
    if (c.mid_send) {
      // The end notice was waited for past it: the answer is looked for in
      // the whole inbox.
      const auto entries = inbox();
      EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const json& m) {
        return contains(m, "status — ");
      })) << "the send in flight was lost";
    }
    instance = -1;
    ASSERT_EQ(
        sim({"start", "--owner", "ada", "--platform", "windows", "--relay", RELAY_EXE.string()})
            .status,
        0);
    token = trimmed(sim({"token"}).out);
  }
}

// Without wine on the search path the spawn fails with the reason, and
// leaves no relay server behind nor an instance counted.
TEST_F(WindowsHost, SpawnWithoutWineSaysWhy) {
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  const Ran spawned = sim({"shell", "spawn", "--shell", SHELL_EXE.string()});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(spawned.status, 1);
  EXPECT_EQ(spawned.err, "hox-sim: cannot start wine: No such file or directory\n");
  EXPECT_EQ(commands(running({token})), Words{});
  EXPECT_NE(sim({"status"}).out.find("  instance    not spawned here\n"), std::string::npos);
}

// A released archive with the Windows program beside the Linux ones: on a
// host that plays Windows, the spawn token `kelto-shell` is
// windows-x86_64/kelto-shell.exe in the install folder.
TEST_F(WindowsHost, InstalledAdapterSpawnsItsWindowsProgram) {
  const fs::path release = dir / "release";
  fs::create_directories(release / "windows-x86_64");
  fs::create_directories(release / "linux-x86_64");
  fs::copy_file(fs::path(KELTO_SOURCE_DIR) / "manifest.toml", release / "manifest.toml");
  fs::copy_file(SHELL_EXE, release / "windows-x86_64" / "kelto-shell.exe");
  fs::copy_file(SHELL_BIN, release / "linux-x86_64" / "kelto-shell");
  const Ran packed = run({"tar", "-czf", (dir / "adapter.hox").string(), "-C", release.string(),
                          "manifest.toml", "linux-x86_64", "windows-x86_64"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  const Ran added = sim({"adapter", "add", "--release", (dir / "adapter.hox").string()});
  ASSERT_EQ(added.status, 0) << added.err;
  const fs::path installed =
      dir / "host" / "adapters" / "KELTO" / "windows-x86_64" / "kelto-shell.exe";
  EXPECT_NE(added.out.find(installed.string()), std::string::npos) << added.out;

  spawn({"KELTO"});
  // The instance runs the installed program, and the relay server that owns
  // it names it. Both are known by their pids; the handlers the server forks
  // for the connections of the instance's host runs carry its command line
  // while they live, and are no other instance.
  const auto found = running({installed.string(), token});
  const auto by_pid = [&found](pid_t pid) {
    return std::find_if(found.begin(), found.end(),
                        [pid](const Process& p) { return p.pid == pid; });
  };
  ASSERT_NE(by_pid(instance), found.end())
      << "the instance runs another program: " << ::testing::PrintToString(commands(found));
  ASSERT_NE(by_pid(relay_server), found.end()) << ::testing::PrintToString(commands(found));
  const std::string server_command = by_pid(relay_server)->command;
  // Read after them: a handler missing here has ended since, and is no
  // other instance either.
  const auto table = process_table();
  const auto ended = [&table](pid_t pid) {
    return std::none_of(table.begin(), table.end(),
                        [pid](const ProcessEntry& e) { return e.pid == pid; });
  };
  std::vector<Process> others;
  for (const auto& p : found) {
    const bool handler =
        p.command == server_command && (ended(p.pid) || descends_from(p.pid, relay_server, table));
    if (p.pid != instance && p.pid != relay_server && !handler) others.push_back(p);
  }
  EXPECT_EQ(commands(others), Words{}) << "besides the instance and its relay server";
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  EXPECT_TRUE(contains(message("status —"), "endpoint busy"));
}

// The relay alone, as a person runs it: `hox-sim relay serve` and
// hox-relay.exe under Wine give what hox-sim gives run directly (standard
// output and error byte for byte, with no line ends rewritten and NUL and
// invalid UTF-8 bytes intact, and the exit status); the server refuses a
// wrong key and anything but a host command.
class WindowsRelay : public WineHost {
 protected:
  pid_t server = -1;

  void SetUp() override {
    WineHost::SetUp();
    if (HasFatalFailure()) return;
    auto said = hoxsim::make_pipe();
    ASSERT_TRUE(said.has_value());
    const auto started =
        hoxsim::spawn({.argv = {SIM_BIN.string(), "relay", "serve"}, .out = said->write.get()});
    said->write.reset();
    ASSERT_TRUE(std::holds_alternative<pid_t>(started)) << std::get<std::string>(started);
    server = std::get<pid_t>(started);
    // The two settings, one a line; the server keeps the pipe while it runs.
    std::string text;
    char c = 0;
    while (std::count(text.begin(), text.end(), '\n') < 2 && ::read(said->read.get(), &c, 1) == 1) {
      text += c;
    }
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

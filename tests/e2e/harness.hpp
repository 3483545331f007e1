// harness: runs the real kelto-shell against hox-sim in a temporary folder.
// Each test gets its own simulated host (owner "ada"), its own state folder,
// and at most one resident process, which the fixture ends on teardown.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../../sim/spawn.hpp"
#include "../../src/history/history.hpp"
#include "../child_exit_posix.hpp"
#include "../eventually.hpp"
#include "../temp_dir.hpp"

namespace kelto::e2e {

namespace fs = std::filesystem;
using nlohmann::json;

inline const fs::path BUILD_DIR = KELTO_BUILD_DIR;
inline const fs::path SIM_BIN = BUILD_DIR / "hox-sim";
inline const fs::path SHELL_BIN = BUILD_DIR / "kelto-shell";

using Ran = hoxsim::Captured;

// Runs argv directly (no shell; argv[0] is looked up on the search path
// when it has no slash) with the current environment and waits.
inline Ran run(std::vector<std::string> argv) {
  return hoxsim::run_captured({.argv = std::move(argv)});
}

inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The stretch id named by a stretch report ("stretch board `abc234`").
inline std::string board_id(const std::string& report) {
  const std::string head = "stretch board `";
  const auto at = report.find(head);
  if (at == std::string::npos) return "";
  const auto start = at + head.size();
  return report.substr(start, report.find('`', start) - start);
}

inline bool contains(const json& msg, std::string_view text) {
  return msg.is_object() && msg.value("body", std::string()).find(text) != std::string::npos;
}

// The pings an owner's history holds, by the backoff step each armed: those
// sent, and those a holdout held back.
struct HistoryPings {
  std::vector<unsigned> sent;
  std::vector<unsigned> held;
  std::size_t count() const { return sent.size() + held.size(); }
};

inline HistoryPings history_pings(const fs::path& history) {
  HistoryPings pings;
  std::ifstream in(history);
  for (std::string line; std::getline(in, line);) {
    const auto event = read_history_line(line);
    if (!event) continue;
    if (const auto* sent = std::get_if<PingSent>(&*event)) pings.sent.push_back(sent->step);
    if (const auto* held = std::get_if<PingHeld>(&*event)) pings.held.push_back(held->step);
  }
  return pings;
}

class Host : public ::testing::Test {
 protected:
  testing_util::TempDir temp{"kelto-e2e"};  // removed with all in it after TearDown
  fs::path dir = temp.path();
  std::string token;
  pid_t resident = -1;

  void SetUp() override {
    ::setenv("HOX_SIM_HOME", (dir / "host").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    ::setenv("HOX_BIN", SIM_BIN.c_str(), 1);
    // Poll every second so that the tests stay quick; one test lifts it.
    ::setenv("KELTO_POLL_REST_MS", "1000", 1);
    // Every ping is sent unless a test holds some back.
    ::unsetenv("KELTO_PING_HOLDOUT");
    ASSERT_EQ(sim({"start", "--owner", "ada"}).status, 0);
    token = trimmed(sim({"token"}).out);
    ASSERT_EQ(token.size(), 32u);
  }

  void TearDown() override {
    if (resident > 0) {
      ::kill(resident, SIGKILL);
      ::waitpid(resident, nullptr, 0);
    }
    if (HasFailure()) std::cerr << "---- kelto-shell said:\n" << shell_log() << "----\n";
  }

  Ran sim(std::vector<std::string> args) {
    args.insert(args.begin(), SIM_BIN.string());
    return run(args);
  }

  // Starts kelto-shell --link <token>, its output going to shell.log.
  void start_resident() {
    ASSERT_LT(resident, 0) << "a resident is already running";
    const hoxsim::Fd log(
        ::open((dir / "shell.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    const auto started = hoxsim::spawn(
        {.argv = {SHELL_BIN.string(), "--link", token}, .out = log.get(), .err = log.get()});
    ASSERT_TRUE(std::holds_alternative<pid_t>(started)) << std::get<std::string>(started);
    resident = std::get<pid_t>(started);
  }

  // Waits up to limit for the resident to exit: its exit status (128 plus
  // the signal's number when a signal ended it), or none while it runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    return testing_util::wait_child_exit(resident, limit);
  }

  // SIGTERM, then the exit status.
  std::optional<int> stop_resident() {
    if (resident <= 0) return std::nullopt;
    ::kill(resident, SIGTERM);
    return wait_exit(std::chrono::seconds(10));
  }

  // Entries that arrived since the last call, waiting until one holds text.
  // Returns them all; the match is the last. Empty when none arrived in time.
  std::vector<json> until(std::string_view text, std::vector<std::string> extra = {},
                          std::string_view timeout = "15s") {
    std::vector<std::string> args{"inbox",
                                  "--next",
                                  "--json",
                                  "--until",
                                  std::string(text),
                                  "--timeout",
                                  std::string(timeout)};
    args.insert(args.end(), extra.begin(), extra.end());
    const Ran r = sim(args);
    std::vector<json> entries;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) entries.push_back(json::parse(line));
    if (r.status != 0) {
      ADD_FAILURE() << "nothing containing \"" << text << "\" arrived: " << r.err;
      return {};
    }
    return entries;
  }

  // The delivered message that holds text (waiting for it); null when none.
  json message(std::string_view text, std::string_view timeout = "15s") {
    auto entries = until(text, {}, timeout);
    return entries.empty() ? json() : entries.back();
  }

  // Waits until kelto-shell took every queued frame.
  void drained() { ASSERT_EQ(sim({"wait", "--timeout", "15s"}).status, 0); }

  void bound() { until("bound", {"--notices"}); }

  // Waits up to 15 s until host runs took every fault set, so that one
  // which hangs its run is acting now; false when one is still set.
  ::testing::AssertionResult faults_taken() {
    return testing_util::eventually(
        [&] {
          return sim({"fault", "list"}).out == "no faults set\n";
        },
        std::chrono::seconds(15), "host runs to take every fault set");
  }

  // Lets the agent idle 2 min so that the board measures a stretch, then
  // has the owner classify its first checkpoint as name, and waits for the
  // confirmation: a frame the host handed over is folded only once the poll
  // that took it is read, and a stop before that cuts the poll.
  void classify_first_stretch(const std::string& name) {
    ASSERT_EQ(sim({"agent", "idle", "--ago", "2m"}).status, 0);
    message("idle ~");
    ASSERT_EQ(sim({"agent", "busy"}).status, 0);
    const std::string id = board_id(message("stretch board").value("body", ""));
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "classify", id + "-0", name}).status, 0);
    ASSERT_FALSE(message("classified `" + id + "-0` as " + name).is_null());
  }

  // The whole inbox: delivered messages, plus dropped and held with all.
  std::vector<json> inbox(bool all = false) {
    std::vector<std::string> args{"inbox", "--json"};
    if (all) args.push_back("--all");
    const Ran r = sim(args);
    std::vector<json> entries;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) entries.push_back(json::parse(line));
    return entries;
  }

  // Waits up to 15 s until the host holds an answer containing text for
  // the idle agent; false when none came.
  ::testing::AssertionResult held(std::string_view text) {
    const auto holds = [&] {
      const auto entries = inbox(true);
      return std::any_of(entries.begin(), entries.end(), [&](const json& entry) {
        return entry.value("kind", "") == "held" &&
               entry.value("body", std::string()).find(text) != std::string::npos;
      });
    };
    std::string what = "a held answer containing ";
    what += text;
    return testing_util::eventually(holds, std::chrono::seconds(15), what);
  }

  fs::path state_file() const { return dir / "state" / "kelto" / "state" / "ada.json"; }
  fs::path owner_history() const { return dir / "state" / "kelto" / "history" / "ada.jsonl"; }

  // Begins a fresh idle stretch, idle since 2 min ago so that its first
  // ping falls due at once, and waits until the history keeps that ping,
  // sent or held back; the history's pings then. The stretch before ends
  // unseen, its later pings minutes off.
  HistoryPings ping_a_fresh_stretch(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const std::size_t before = history_pings(owner_history()).count();
    EXPECT_EQ(sim({"agent", "idle", "--ago", "2m"}).status, 0);
    HistoryPings after;
    EXPECT_TRUE(testing_util::eventually(
        [&] {
          after = history_pings(owner_history());
          return after.count() > before;
        },
        limit, "the fresh stretch's first ping, sent or held back, in the history"));
    return after;
  }

  // The pings delivered to the agent so far.
  std::size_t pings_delivered() {
    const auto entries = inbox();
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(),
                      [](const json& e) { return contains(e, "⟳ **kelto** — idle ~"); }));
  }

  std::string shell_log() const {
    std::ifstream in(dir / "shell.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // How many times kelto-shell's own output holds text.
  std::size_t said(std::string_view text) const {
    const std::string log = shell_log();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
};

// The peak resident set of a running process in KiB (VmHWM), or none.
inline std::optional<std::uint64_t> peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return std::nullopt;
}

// The state letter of a process (R, S, Z, ...), or none once it is gone.
inline std::optional<char> process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// One process of the system as /proc shows it.
struct ProcessEntry {
  pid_t pid = 0;
  char state = 0;  // R, S, Z, ...
  pid_t parent = 0;
  fs::path dir;  // /proc/<pid>
};

// Every process /proc lists; one that ends while it is read is left out.
inline std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> table;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    table.push_back(ProcessEntry{static_cast<pid_t>(std::stol(name)), state,
                                 static_cast<pid_t>(parent), entry.path()});
  }
  return table;
}

// The pids of the zombie children of parent: exited, never waited for.
inline std::vector<pid_t> zombie_children(pid_t parent) {
  std::vector<pid_t> zombies;
  for (const ProcessEntry& p : process_table()) {
    if (p.parent == parent && p.state == 'Z') zombies.push_back(p.pid);
  }
  return zombies;
}

// The zombie children of parent that stay unreaped until the deadline: a
// child caught between its exit and its parent's next wait is no leak, and
// is gone as soon as the parent waits.
inline std::vector<pid_t> lasting_zombies(
    pid_t parent, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  std::vector<pid_t> lasting = zombie_children(parent);
  testing_util::eventually(
      [&] {
        const auto now = zombie_children(parent);
        std::erase_if(lasting, [&now](pid_t pid) {
          return std::find(now.begin(), now.end(), pid) == now.end();
        });
        return lasting.empty();
      },
      limit, "the zombies to be reaped");
  return lasting;
}

}  // namespace kelto::e2e

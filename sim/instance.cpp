#include "instance.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adapter.hpp"
#include "clock.hpp"
#include "fault.hpp"
#include "home.hpp"
#include "launch.hpp"
#include "relay/protocol.hpp"
#include "wire.hpp"

namespace hoxsim {

namespace {

bool valid_owner(std::string_view owner) {
  if (owner.empty() || owner.size() > 64 || owner.front() == '.' || owner.front() == '-') {
    return false;
  }
  for (const char c : owner) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool runnable(const fs::path& file) {
  return fs::is_regular_file(file) && ::access(file.c_str(), X_OK) == 0;
}

// A bare program name looked up on the search path; empty when not found.
fs::path on_search_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    const auto end = std::min(dirs.find(':'), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(0, end)) / program;
    if (end > 0 && runnable(candidate)) return candidate;
    dirs.remove_prefix(std::min(end + 1, dirs.size()));
  }
  return {};
}

// The program to start and its arguments. An installed adapter's manifest
// gives the spawn line, whose bare program name the install directory
// resolves first; then come $KELTO_SHELL_BIN, the program beside hox-sim
// and the search path. Without an installed adapter the line is
// `kelto-shell --link {link_token}`. --shell PATH overrides the program.
// A host that plays Windows runs a .exe under wine: PATH, else the install
// directory's windows-x86_64/<program>.exe.
struct SpawnLine {
  fs::path bin;
  std::vector<std::string> args;
};

SpawnLine spawn_line(const Home& home, const HostState& s,
                     const std::optional<std::string>& shell_path) {
  const auto installed = installed_spawn(home, s.platform);
  SpawnLine line;
  std::string program = "kelto-shell";
  line.args = {"--link", "{link_token}"};
  if (installed) {
    program = installed->program;
    line.args = installed->args;
  }
  constexpr std::string_view SLOT = "{link_token}";
  for (auto& arg : line.args) {
    for (auto at = arg.find(SLOT); at != std::string::npos;
         at = arg.find(SLOT, at + s.token.size())) {
      arg.replace(at, SLOT.size(), s.token);
    }
  }
  if (s.platform == "windows") {
    if (shell_path) {
      line.bin = fs::absolute(*shell_path);
    } else if (installed && fs::is_regular_file(installed->platform_program)) {
      line.bin = installed->platform_program;
    } else {
      fail(fmt::format(
          "no {}.exe for a host that plays Windows: install an adapter with a windows-x86_64 "
          "folder (`hox-sim adapter add --release`) or give --shell PATH",
          program));
    }
    if (line.bin.extension() != ".exe" || !fs::is_regular_file(line.bin)) {
      fail(fmt::format("{} is no Windows program (a .exe) that wine can run", line.bin.string()));
    }
    return line;
  }
  const char* env = std::getenv("KELTO_SHELL_BIN");
  const fs::path beside = self_exe().parent_path() / program;
  if (shell_path) {
    line.bin = fs::absolute(*shell_path);
  } else if (installed && runnable(installed->platform_program)) {
    line.bin = installed->platform_program;
  } else if (env != nullptr && *env != '\0') {
    line.bin = fs::absolute(env);
  } else if (runnable(beside) || !installed) {
    line.bin = beside;
  } else {
    line.bin = on_search_path(program);
    if (line.bin.empty()) fail(fmt::format("cannot find {} for the installed adapter", program));
  }
  return line;
}

// A Linux path as a Windows program under Wine sees it: Wine shows the
// root of the file system as drive Z:.
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The rest of the first line of text that starts `NAME=` or `NAME `;
// empty when there is none.
std::string line_value(const std::string& text, std::string_view name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > name.size() && line.starts_with(name) &&
        (line[name.size()] == '=' || line[name.size()] == ' ')) {
      return line.substr(name.size() + 1);
    }
  }
  return "";
}

// Starts kelto-shell.exe under wine, owned by a relay server of its own
// (`hox-sim relay serve -- wine ...`), which ends when the instance ends.
// The server says on its standard output where it listens and which pid
// the instance has, then lets go of it; on a failure it says why there.
int spawn_windows(const Home& home, HostState& s, const SpawnLine& line) {
  if (!fs::is_regular_file(s.relay_exe)) {
    fail(fmt::format("the relay {} is gone: start the host again with --relay PATH", s.relay_exe));
  }
  const std::string exe = self_exe().string();
  auto said = make_pipe();
  if (!said) fail("pipe failed");
  Spawn server{.argv = {exe, "relay", "serve", "--", "wine", line.bin.string()},
               .environment = {{"HOX_BIN", windows_path(s.relay_exe)},
                               {"HOX_SIM_HOME", home.dir().string()}},
               .out = said->write.get(),
               .err = said->write.get(),
               .group = Spawn::Group::Session};
  server.argv.insert(server.argv.end(), line.args.begin(), line.args.end());
  // Wine's own chatter only when asked for.
  if (std::getenv("WINEDEBUG") == nullptr) server.environment.emplace_back("WINEDEBUG", "-all");
  const auto started = spawn(server);
  said->write.reset();
  if (const auto* why = std::get_if<std::string>(&started)) {
    fail(fmt::format("cannot start {}: {}", exe, *why));
  }
  const pid_t server_pid = std::get<pid_t>(started);
  // The server lets go of the pipe once it has said all it says here.
  const std::string text = read_until_closed(std::move(said->read), Fd()).first;
  const auto instance = parse_uint(line_value(text, "pid"));
  if (!instance) {
    ::waitpid(server_pid, nullptr, 0);
    const std::string why = line_value(text, "hox-sim:");
    fail(why.empty() ? "the relay server did not start" : why);
  }
  s.shell_pid = static_cast<long>(*instance);
  s.relay_pid = static_cast<long>(server_pid);
  notice(s, fmt::format("spawned {} (pid {}) under wine, relayed by pid {}", INSTANCE, *instance,
                        server_pid));
  home.save(s);
  std::cout << fmt::format(
      "spawned {} as pid {} from {} under wine; its host program {} is relayed by pid {} on "
      "127.0.0.1:{}\n",
      INSTANCE, *instance, line.bin.string(), s.relay_exe, server_pid,
      line_value(text, hoxrelay::PORT_VARIABLE));
  return 0;
}

int spawn_linux(const Home& home, HostState& s, const SpawnLine& line) {
  const std::string exe = self_exe().string();
  const fs::path& bin = line.bin;
  if (::access(bin.c_str(), X_OK) != 0) fail(fmt::format("cannot run {}", bin.string()));

  std::vector<std::string> argv{bin.string()};
  argv.insert(argv.end(), line.args.begin(), line.args.end());
  const pid_t pid =
      launch({.argv = std::move(argv),
              .environment = {{"HOX_BIN", exe}, {"HOX_SIM_HOME", home.dir().string()}},
              .group = Spawn::Group::Session},
             home.log_file());
  s.shell_pid = static_cast<long>(pid);
  notice(s, fmt::format("spawned {} (pid {})", INSTANCE, pid));
  home.save(s);
  std::cout << fmt::format("spawned {} as pid {} from {}\n", INSTANCE, pid, bin.string());
  return 0;
}

int shell_spawn(const Home& home, HostState& s, const std::optional<std::string>& shell_path) {
  if (process_alive(s.shell_pid)) fail("an instance is already running — one per owner");
  if (!s.token_live) {  // a new instance gets a new link
    s.token = fresh_token();
    s.token_live = true;
    s.drive.clear();
    s.relay.clear();
  }
  const SpawnLine line = spawn_line(home, s, shell_path);
  return s.platform == "windows" ? spawn_windows(home, s, line) : spawn_linux(home, s, line);
}

// Waits up to limit for pid to end; whether it did.
bool ended_within(long pid, std::chrono::milliseconds limit) {
  return wait_until([pid] { return !process_alive(pid); },
                    static_cast<std::uint64_t>(limit.count()), 50);
}

// Ends the instance: SIGTERM on Linux. Under Wine SIGINT reaches a Windows
// program as the console's Ctrl-C, which kelto-shell answers as it answers
// SIGTERM on Linux, while SIGTERM would end the Wine process outright with
// no handler run. SIGKILL when it does not end in time. Its link token dies
// at once, but it stays the spawned instance until it has ended, so that no
// spawn starts another beside it. The host folder is not locked while it
// winds down: the send it may have in flight takes the lock to land, and
// must get through. The pid of its relay server, 0 when it has none.
long shell_teardown(const Home& home) {
  long pid = 0;
  long relay_server = 0;
  bool windows = false;
  {
    const auto guard = home.lock();
    HostState s = home.load();
    pid = s.shell_pid;
    relay_server = s.relay_pid;
    windows = s.platform == "windows";
    s.token_live = false;
    notice(s, fmt::format("{} torn down", INSTANCE));
    home.save(s);
    if (process_alive(pid)) ::kill(static_cast<pid_t>(pid), windows ? SIGINT : SIGTERM);
  }
  // Wine takes longer to wind a process down.
  if (process_alive(pid) &&
      !ended_within(pid, windows ? std::chrono::seconds(10) : std::chrono::seconds(5))) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    std::cout << fmt::format("{} did not end on {} within {}s; killed\n", INSTANCE,
                             windows ? "SIGINT" : "SIGTERM", windows ? 10 : 5);
  }
  // The state is read afresh: while the folder was not locked, the last send
  // landed and the relay server may have noted the end. Once the instance
  // has ended another may have been spawned, which stays.
  const auto guard = home.lock();
  HostState s = home.load();
  if (s.shell_pid == pid && pid != 0) {
    s.shell_pid = 0;
    s.relay_pid = 0;
    home.save(s);
  }
  return relay_server;
}

// The relay server ends on its own once its instance has ended and the
// host has noted how; one that lingers is stopped.
void stop_relay_server(long pid) {
  if (ended_within(pid, std::chrono::seconds(5))) return;
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  if (ended_within(pid, std::chrono::seconds(3))) return;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  std::cout << fmt::format("the relay server (pid {}) did not end; killed\n", pid);
}

json verb_args(const std::string& verb, const std::vector<std::string>& rest) {
  json a = json::object();
  if (verb == "pause" || verb == "status") return a;
  if (verb == "delay") {
    if (!rest.empty()) {
      if (const auto n = parse_uint(rest[0]); n && *n <= 0xFFFFFFFFu)
        a["minutes"] = *n;
      else
        a["minutes"] = rest[0];
    }
    return a;
  }
  if (verb == "classify") {
    if (rest.size() > 0) a["id"] = rest[0];
    if (rest.size() > 1) a["name"] = rest[1];
    return a;
  }
  std::string joined;
  for (const auto& w : rest) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  if (verb == "retire") {
    if (!rest.empty()) a["names"] = joined;
    return a;
  }
  if (!rest.empty()) a["args"] = joined;
  return a;
}

}  // namespace

int start(Args args) {
  const auto owner = args.option("--owner");
  const std::string platform = args.option("--platform").value_or("linux");
  const auto relay = args.option("--relay");
  if (!owner) fail("start needs --owner NAME", 2);
  if (!valid_owner(*owner)) fail(fmt::format("not an owner name: {}", *owner), 2);
  if (platform != "linux" && platform != "windows") fail("--platform is linux or windows", 2);
  if (platform == "windows" && !relay) {
    fail(
        "a host that plays Windows needs --relay PATH, the hox-relay.exe that its kelto-shell "
        "runs as the host program",
        2);
  }
  if (platform == "linux" && relay) fail("--relay is for a host that plays Windows", 2);
  const fs::path relay_exe = relay ? fs::absolute(*relay) : fs::path();
  if (relay && !fs::is_regular_file(relay_exe)) {
    fail(fmt::format("no relay at {}", relay_exe.string()), 2);
  }
  const Home home;
  const auto guard = home.create_and_lock();
  if (home.exists()) {
    const HostState old = home.load();
    if (process_alive(old.shell_pid)) {
      fail("a spawned instance is still running — `hox-sim shell teardown` first");
    }
  }
  HostState s = fresh_state(*owner);
  s.platform = platform;
  s.relay_exe = relay_exe.string();
  notice(s, fmt::format("host started for owner {}{}", *owner, relay ? " on Windows" : ""));
  home.save(s);
  std::error_code ec;
  fs::remove(home.log_file(), ec);
  std::cout << fmt::format(
      "host started for owner {} in {}{}\n", *owner, home.dir().string(),
      relay ? fmt::format(", playing Windows with the relay {}", relay_exe.string()) : "");
  return 0;
}

int shell(Args args) {
  const std::string sub = args.pop();
  const Home home;
  if (sub == "spawn") {
    const auto shell_path = args.option("--shell");
    if (!args.empty() && args.front() != ADAPTER) fail(fmt::format("no adapter {}", args.front()));
    const auto guard = home.lock();
    HostState s = home.load();
    return shell_spawn(home, s, shell_path);
  }
  if (sub == "teardown") {
    if (!args.empty() && args.front() != INSTANCE)
      fail(fmt::format("no instance {}", args.front()));
    const long relay_server = shell_teardown(home);
    // Unlocked: the server takes the lock to note how the instance ended.
    if (relay_server != 0) stop_relay_server(relay_server);
    std::cout << fmt::format("{} torn down; its link token is dead\n", INSTANCE);
    return 0;
  }
  if (sub == "cmd") {
    const std::string id = args.pop();
    const std::string verb = args.pop();
    const auto guard = home.lock();
    HostState s = home.load();
    if (id != INSTANCE) {
      std::cout << "NO_SHELL:" << id << ": no such instance for " << s.owner << '\n';
      return 1;
    }
    const json a = verb_args(verb, args.words);
    queue_relay(s, command_frame(s.owner, verb, a.dump()));
    notice(s, fmt::format("owner: hox shell cmd {} {}{}{}", id, verb, args.empty() ? "" : " ",
                          args.rest_joined()));
    home.save(s);
    std::cout << fmt::format("relayed {} {} to {}\n", verb, a.dump(), id);
    return 0;
  }
  fail(fmt::format("unknown shell command: {}", sub), 2);
}

}  // namespace hoxsim

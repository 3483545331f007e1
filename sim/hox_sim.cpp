// hox-sim: a simulated hox host for one owner, for the tests and the demo.
// Answers the host commands that kelto-shell runs (bind-shell, drive-poll,
// api poll, digest, send) and the commands a person runs to play the owner and
// the agent. All state lives as JSON in one folder ($HOX_SIM_HOME, default
// ./.hox-sim) under a file lock, since the resident and the person run this
// program at the same time. Instants are wall-clock ms since the Unix epoch.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "wire.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace hoxsim {
namespace {

constexpr std::string_view ADAPTER = "KELTO";
constexpr std::string_view INSTANCE = "KELTO-0";
constexpr std::string_view HOST_SENDER = "hox";
constexpr std::string_view DEAD_LINK = "no instance holds this link token";
// The digest document is a window: only the most recent entries are kept.
constexpr std::size_t DIGEST_WINDOW = 200;

constexpr std::string_view HELP = R"(hox-sim — a simulated hox host for one owner, for kelto-shell's tests and demo

State lives in $HOX_SIM_HOME (default: .hox-sim in the current directory),
guarded by a file lock. Times are wall-clock; durations are written 90s, 2m,
1h, 1500ms or a bare number of seconds.

Playing the host (run by kelto-shell, with HOX_BIN pointing here):
  api --adapter KELTO bind-shell --link T
      BOUND_SHELL:KELTO-0 owner=<owner> status=online and SHELL_TUNNEL_OPEN:KELTO-0,
      and queues the endpoint's current activity for the next drive-poll;
      or BIND_SHELL_REFUSED: no instance holds this link token
  api --adapter KELTO drive-poll KELTO-0 --link T
      pending activity frames, one per line, each handed over once; or
      DRIVE_EMPTY:KELTO-0 (no pending drive); or
      DRIVE_POLL_REFUSED:KELTO-0: no instance holds this link token
  api poll --link T
      pending io, boundary and shell-command frames, stamped, each handed over
      once; or AUTH_REFUSED:KELTO-0: no instance holds this link token
  api --adapter KELTO digest --link T
      the owner's digest document (JSON): every agent output in full, by seq
  send [--idle-only] [--active-only] [--ephemeral] [--from ID] <owner> [<body>]
      delivers body (or standard input) to the agent's inbox. --idle-only is
      dropped while the agent is busy; --active-only is held while the agent
      is idle and delivered when it goes busy. The sender is ID, else "hox".
  Refusals are printed on standard output with exit status 0, as the host does.

Playing the owner and the agent:
  start --owner NAME         a fresh host for NAME: new link token, agent busy,
                             empty queues and inbox (refused while a spawned
                             instance is still running)
  shell spawn [KELTO] [--shell PATH]
                             starts `kelto-shell --link <token>` in the
                             background with HOX_BIN set to this program
                             (PATH, else $KELTO_SHELL_BIN, else kelto-shell next
                             to hox-sim); its output goes to $HOX_SIM_HOME/shell.log.
                             A dead token is replaced by a fresh one first.
  shell teardown [KELTO-0]   ends the spawned instance (SIGTERM) and makes the
                             token dead: the next poll under it is refused
  shell cmd KELTO-0 VERB [ARGS...]
                             the owner types a verb; it is relayed as a stamped
                             shell-command frame whose body is the JSON object
                             of the verb's arguments:
                               pause                 {}
                               delay MINUTES         {"minutes":30}
                               classify ID-SUB NAME  {"id":"abc234-1","name":"ci_run"}
                               status                {}
                               retire NAME...        {"names":"ci_run peer_wait"}
                               anything else         {} or {"args":"..."}
  agent idle [--ago D]       the agent goes idle, since D ago (default 0)
  agent busy [--ago D]       the agent goes busy; held --active-only messages
                             are delivered
  agent say [--truncate N] TEXT...
                             the agent outputs TEXT: an AGENT_OUTPUT io frame
                             with the next seq (body cut to N characters and
                             marked truncated when longer); the full text goes
                             to the digest
  agent reset [--kind K]     the agent's context is reset: a boundary frame of
                             kind K (clear, the default; compact; boot)
  inbox [--all] [--notices] [--json]
                             the messages delivered to the agent so far, with
                             the time (clock and since the host started) and
                             the sender; --notices adds host notices such as
                             the bind, --all adds dropped and held messages
  inbox --follow             the same, then keeps watching (Ctrl-C to stop)
  inbox --next [--until TEXT] [--timeout S]
                             prints what arrived since the last --next, waiting
                             (up to S seconds, default 20) for at least one
                             entry, or for one whose text contains TEXT;
                             exit status 1 on timeout
  inbox --last               the body of the last delivered message, verbatim
  wait [--timeout S]         until kelto-shell has taken every queued frame
  status                     the host's state (never the token)
  token                      prints the link token, for tests that start
                             kelto-shell themselves
  inject [--stamp ok|foreign|none|garbled] LINE
                             queues LINE for the next api poll: stamped under
                             the link token (ok, the default), under another
                             token, with no stamp, or with a corrupted stamp
  fault fail|garbage|none    misbehave on request: host api commands exit 1
                             with an error, or print junk lines first; none
                             restores normal service
  log                        kelto-shell's output when spawned here
  help, --help               this text
)";

// ---------- small helpers ----------

std::uint64_t now_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

struct Failure {
  std::string text;
  int status = 1;
};

[[noreturn]] void fail(std::string text, int status = 1) { throw Failure{std::move(text), status}; }

std::optional<std::uint64_t> parse_uint(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// 90s, 2m, 1h, 1500ms or a bare number of seconds.
std::uint64_t parse_duration_ms(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    std::uint64_t ms;
  };
  static constexpr Unit UNITS[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}};
  for (const auto& u : UNITS) {
    if (text.size() > u.suffix.size() && text.ends_with(u.suffix)) {
      if (const auto n = parse_uint(text.substr(0, text.size() - u.suffix.size()))) {
        return *n * u.ms;
      }
    }
  }
  if (const auto n = parse_uint(text)) return *n * 1000;
  fail(fmt::format("not a duration: {} (write 90s, 2m, 1h or 1500ms)", text), 2);
}

std::string local_clock(std::uint64_t ms) {
  const auto t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

std::string iso_utc(std::uint64_t ms) {
  const auto t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// m:ss since the host started (h:mm:ss past an hour).
std::string offset_text(std::uint64_t from_ms, std::uint64_t at_ms) {
  const std::uint64_t s = at_ms >= from_ms ? (at_ms - from_ms) / 1000 : 0;
  if (s >= 3600) return fmt::format("+{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("+{}:{:02}", s / 60, s % 60);
}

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

// The running process pid, if it is still alive and not a zombie.
bool process_alive(long pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat_file(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  std::getline(stat_file, stat);
  const auto close = stat.rfind(')');
  if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') {
    ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);  // ours: reap it
    return false;
  }
  return true;
}

fs::path self_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) fail("cannot find my own executable");
  return p;
}

// ---------- the state folder ----------

class Home {
 public:
  Home() {
    const char* env = std::getenv("HOX_SIM_HOME");
    dir_ = fs::absolute(env && *env ? fs::path(env) : fs::path(".hox-sim"));
  }

  const fs::path& dir() const { return dir_; }
  fs::path state_file() const { return dir_ / "host.json"; }
  fs::path log_file() const { return dir_ / "shell.log"; }
  bool exists() const { return fs::exists(state_file()); }

  // Takes the folder's lock for the life of the returned guard.
  class Lock {
   public:
    explicit Lock(const fs::path& file) {
      fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd_ < 0) fail(fmt::format("cannot open lock {}: {}", file.string(), std::strerror(errno)));
      while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) fail(fmt::format("cannot lock: {}", std::strerror(errno)));
      }
    }
    ~Lock() { ::close(fd_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    int fd_ = -1;
  };

  Lock lock() const {
    std::error_code ec;
    const bool created = fs::create_directories(dir_, ec);
    if (ec) fail(fmt::format("cannot create {}: {}", dir_.string(), ec.message()));
    // The folder holds the link token: a new one is kept to its owner.
    if (created) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
    return Lock(dir_ / "lock");
  }

  // Call with the lock held.
  json load() const {
    std::ifstream in(state_file());
    if (!in) fail(fmt::format("no host in {} — run `hox-sim start --owner NAME` first", dir_.string()));
    json s = json::parse(in, nullptr, false);
    if (s.is_discarded() || !s.is_object()) fail(fmt::format("{} is unreadable", state_file().string()));
    return s;
  }

  // Call with the lock held. Written beside and renamed over the old file.
  void save(const json& state) const {
    const fs::path tmp = dir_ / "host.json.tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << state.dump(2) << '\n';
      if (!out) fail(fmt::format("cannot write {}", tmp.string()));
    }
    fs::rename(tmp, state_file());
  }

 private:
  fs::path dir_;
};

json fresh_state(std::string_view owner) {
  const std::uint64_t now = now_ms();
  return json{{"owner", owner},
              {"token", fresh_token()},
              {"token_live", true},
              {"started_ms", now},
              {"shell_pid", 0},
              {"activity", {{"idle", false}, {"since", now}}},
              {"drive", json::array()},
              {"relay", json::array()},
              {"next_seq", 1},
              {"digest", json::array()},
              {"held", json::array()},
              {"feed", json::array()},
              {"cursor", 0},
              {"fault", "none"}};
}

std::string owner_of(const json& s) { return s.at("owner").get<std::string>(); }
std::string token_of(const json& s) { return s.at("token").get<std::string>(); }

bool link_ok(const json& s, std::string_view link) {
  return s.at("token_live").get<bool>() && same_token(token_of(s), link);
}

void notice(json& s, std::string text) {
  s["feed"].push_back({{"kind", "notice"}, {"ts", now_ms()}, {"from", HOST_SENDER}, {"body", std::move(text)}});
}

// Prints every line pending in queue and empties it: a poll hands each over once.
void hand_over(json& s, const char* queue) {
  for (const auto& line : s[queue]) std::cout << line.get<std::string>() << '\n';
  s[queue] = json::array();
}

void queue_relay(json& s, const std::string& frame) {
  s["relay"].push_back(stamped_line(token_of(s), frame));
}

std::uint64_t take_seq(json& s) {
  const auto seq = s.at("next_seq").get<std::uint64_t>();
  s["next_seq"] = seq + 1;
  return seq;
}

void set_activity(json& s, bool idle, std::uint64_t since) {
  s["activity"] = {{"idle", idle}, {"since", since}};
  s["drive"].push_back(activity_frame(owner_of(s), idle, since));
  if (!idle) {  // back at work: what waited for an active agent arrives now
    for (auto msg : s["held"]) {
      msg["kind"] = "message";
      msg["ts"] = now_ms();
      s["feed"].push_back(std::move(msg));
    }
    s["held"] = json::array();
  }
}

// ---------- command-line reading ----------

struct Args {
  std::vector<std::string> words;

  bool empty() const { return words.empty(); }
  std::string front() const { return words.empty() ? "" : words.front(); }
  std::string pop() {
    if (words.empty()) fail("missing argument (see hox-sim --help)", 2);
    std::string w = words.front();
    words.erase(words.begin());
    return w;
  }
  // Removes `flag VALUE` wherever it is; the value, or none.
  std::optional<std::string> option(std::string_view flag) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == flag) {
        if (i + 1 >= words.size()) fail(fmt::format("{} needs a value", flag), 2);
        std::string v = words[i + 1];
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                    words.begin() + static_cast<std::ptrdiff_t>(i + 2));
        return v;
      }
    }
    return std::nullopt;
  }
  // Removes a bare `flag` wherever it is; whether it was there.
  bool flag(std::string_view name) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == name) {
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    return false;
  }
  std::string rest_joined() const {
    std::string out;
    for (const auto& w : words) {
      if (!out.empty()) out += ' ';
      out += w;
    }
    return out;
  }
};

// ---------- the host api, as kelto-shell sees it ----------

// Applies a fault set with `hox-sim fault`; true when the command must fail.
bool apply_fault(const json& s) {
  const auto mode = s.value("fault", std::string("none"));
  if (mode == "fail") {
    std::cerr << "error: hox daemon is not reachable (simulated fault)\n";
    return true;
  }
  if (mode == "garbage") {
    std::cout << "%%garbage%% <EVENT\n<EVENT type=\"activity\" state=\"idle\"></EVENT>\n"
                 "deadbeef <EVENT type=\"shell_command\" from=\"x\" op=\"pause\">{}</EVENT>\n";
  }
  return false;
}

int api(Args args) {
  const auto adapter = args.option("--adapter");
  const auto link = args.option("--link").value_or("");
  const std::string what = args.pop();
  if (adapter && *adapter != ADAPTER) {
    std::cout << "ADAPTER_UNKNOWN: " << *adapter << '\n';
    return 1;
  }
  const Home home;
  const auto guard = home.lock();
  if (!home.exists()) {
    // No host at all: no instance holds any token.
    if (what == "bind-shell") std::cout << "BIND_SHELL_REFUSED: " << DEAD_LINK << '\n';
    else if (what == "drive-poll") std::cout << "DRIVE_POLL_REFUSED:" << args.front() << ": " << DEAD_LINK << '\n';
    else std::cout << "AUTH_REFUSED:" << INSTANCE << ": " << DEAD_LINK << '\n';
    return 0;
  }
  json s = home.load();
  if (apply_fault(s)) return 1;

  if (what == "bind-shell") {
    if (!link_ok(s, link)) {
      std::cout << "BIND_SHELL_REFUSED: " << DEAD_LINK << '\n';
      return 0;
    }
    const auto owner = owner_of(s);
    std::cout << "BOUND_SHELL:" << INSTANCE << " owner=" << owner << " status=online\n"
              << "SHELL_TUNNEL_OPEN:" << INSTANCE << '\n';
    // The bind re-emits the endpoint's current state as a fresh drive.
    const auto& act = s["activity"];
    s["drive"] = json::array({activity_frame(owner, act["idle"].get<bool>(), act["since"].get<std::uint64_t>())});
    notice(s, fmt::format("{} bound — owner {}, online", INSTANCE, owner));
    home.save(s);
    return 0;
  }
  if (what == "drive-poll") {
    const std::string id = args.empty() ? std::string(INSTANCE) : args.pop();
    if (!link_ok(s, link)) {
      std::cout << "DRIVE_POLL_REFUSED:" << id << ": " << DEAD_LINK << '\n';
      return 0;
    }
    if (id != INSTANCE) {
      std::cout << "NO_SHELL:" << id << ": no such instance for " << owner_of(s) << '\n';
      return 0;
    }
    if (s["drive"].empty()) {
      std::cout << "DRIVE_EMPTY:" << id << " (no pending drive)\n";
      return 0;
    }
    hand_over(s, "drive");
    home.save(s);
    return 0;
  }
  if (what == "poll") {
    if (!link_ok(s, link)) {
      std::cout << "AUTH_REFUSED:" << INSTANCE << ": " << DEAD_LINK << '\n';
      return 0;
    }
    if (s["relay"].empty()) return 0;
    hand_over(s, "relay");
    home.save(s);
    return 0;
  }
  if (what == "digest") {
    if (!link_ok(s, link)) {
      std::cout << "AUTH_REFUSED:" << INSTANCE << ": " << DEAD_LINK << '\n';
      return 0;
    }
    json turns = json::array();
    for (const auto& entry : s["digest"]) turns.push_back({{"input", nullptr}, {"entries", json::array({entry})}});
    std::cout << json{{"turns", turns}}.dump() << '\n';
    return 0;
  }
  fail(fmt::format("unknown api command: {}", what), 2);
}

int send(Args args) {
  json msg{{"from", HOST_SENDER}, {"flags", json::array()}};
  bool idle_only = false;
  bool active_only = false;
  while (!args.empty() && args.front().starts_with("--")) {
    const auto f = args.pop();
    if (f == "--from") {
      msg["from"] = args.pop();
    } else if (f == "--idle-only" || f == "--active-only" || f == "--ephemeral") {
      msg["flags"].push_back(f.substr(2));
      idle_only = idle_only || f == "--idle-only";
      active_only = active_only || f == "--active-only";
    } else {
      fail(fmt::format("send: unknown flag {}", f), 2);
    }
  }
  const std::string owner = args.pop();
  std::string body;
  if (args.empty()) {
    body.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    body = args.rest_joined();
  }
  msg["body"] = body;

  const Home home;
  const auto guard = home.lock();
  json s = home.load();
  if (owner != owner_of(s)) fail(fmt::format("send: no owner {} on this host", owner));
  const std::uint64_t now = now_ms();
  msg["sent_ts"] = now;
  msg["ts"] = now;
  const bool idle = s["activity"]["idle"].get<bool>();
  std::string fate = "delivered";
  if (idle_only && !idle) {
    msg["kind"] = "dropped";
    fate = "dropped (agent busy)";
    s["feed"].push_back(msg);
  } else if (active_only && idle) {
    msg["kind"] = "held";
    fate = "held until the agent is active";
    s["held"].push_back(msg);
  } else {
    msg["kind"] = "message";
    s["feed"].push_back(msg);
  }
  home.save(s);
  std::cout << "SENT: " << fate << '\n';
  return 0;
}

// ---------- the person's commands ----------

int start(Args args) {
  const auto owner = args.option("--owner");
  if (!owner) fail("start needs --owner NAME", 2);
  if (!valid_owner(*owner)) fail(fmt::format("not an owner name: {}", *owner), 2);
  const Home home;
  const auto guard = home.lock();
  if (home.exists()) {
    const json old = home.load();
    if (process_alive(old.value("shell_pid", 0L))) {
      fail("a spawned instance is still running — `hox-sim shell teardown` first");
    }
  }
  json s = fresh_state(*owner);
  notice(s, fmt::format("host started for owner {}", *owner));
  home.save(s);
  std::error_code ec;
  fs::remove(home.log_file(), ec);
  std::cout << fmt::format("host started for owner {} in {}\n", *owner, home.dir().string());
  return 0;
}

fs::path shell_binary(Args& args) {
  if (const auto p = args.option("--shell")) return fs::absolute(*p);
  if (const char* env = std::getenv("KELTO_SHELL_BIN"); env && *env) return fs::absolute(env);
  return self_exe().parent_path() / "kelto-shell";
}

int shell_spawn(const Home& home, json& s, const fs::path& bin) {
  if (process_alive(s.value("shell_pid", 0L))) fail("an instance is already running — one per owner");
  if (!s["token_live"].get<bool>()) {  // a new instance gets a new link
    s["token"] = fresh_token();
    s["token_live"] = true;
    s["drive"] = json::array();
    s["relay"] = json::array();
  }
  if (::access(bin.c_str(), X_OK) != 0) fail(fmt::format("cannot run {}", bin.string()));
  const std::string exe = self_exe().string();
  const std::string token = token_of(s);

  int report[2];  // carries errno from a failed exec back to the parent
  if (::pipe2(report, O_CLOEXEC) != 0) fail("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    ::close(report[0]);
    ::setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(home.log_file().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::setenv("HOX_BIN", exe.c_str(), 1);
    ::setenv("HOX_SIM_HOME", home.dir().c_str(), 1);
    const std::string link_flag = "--link";
    char* argv[] = {const_cast<char*>(bin.c_str()), const_cast<char*>(link_flag.c_str()),
                    const_cast<char*>(token.c_str()), nullptr};
    ::execv(bin.c_str(), argv);
    const int err = errno;
    [[maybe_unused]] const auto n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  const auto got = ::read(report[0], &err, sizeof err);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    ::waitpid(pid, nullptr, 0);
    fail(fmt::format("cannot start {}: {}", bin.string(), std::strerror(err)));
  }
  s["shell_pid"] = static_cast<long>(pid);
  notice(s, fmt::format("spawned {} (pid {})", INSTANCE, pid));
  home.save(s);
  std::cout << fmt::format("spawned {} as pid {}\n", INSTANCE, pid);
  return 0;
}

int shell_teardown(const Home& home, json& s) {
  const long pid = s.value("shell_pid", 0L);
  s["token_live"] = false;
  s["shell_pid"] = 0;
  notice(s, fmt::format("{} torn down", INSTANCE));
  home.save(s);
  if (process_alive(pid)) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 100 && process_alive(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (process_alive(pid)) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      std::cout << fmt::format("{} did not end on SIGTERM within 5s; killed\n", INSTANCE);
    }
  }
  std::cout << fmt::format("{} torn down; its link token is dead\n", INSTANCE);
  return 0;
}

json verb_args(const std::string& verb, const std::vector<std::string>& rest) {
  json a = json::object();
  if (verb == "pause" || verb == "status") return a;
  if (verb == "delay") {
    if (!rest.empty()) {
      if (const auto n = parse_uint(rest[0]); n && *n <= 0xFFFFFFFFu) a["minutes"] = *n;
      else a["minutes"] = rest[0];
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

int shell(Args args) {
  const std::string sub = args.pop();
  const Home home;
  if (sub == "spawn") {
    const auto bin = shell_binary(args);
    if (!args.empty() && args.front() != ADAPTER) fail(fmt::format("no adapter {}", args.front()));
    const auto guard = home.lock();
    json s = home.load();
    return shell_spawn(home, s, bin);
  }
  if (sub == "teardown") {
    if (!args.empty() && args.front() != INSTANCE) fail(fmt::format("no instance {}", args.front()));
    const auto guard = home.lock();
    json s = home.load();
    return shell_teardown(home, s);
  }
  if (sub == "cmd") {
    const std::string id = args.pop();
    const std::string verb = args.pop();
    const auto guard = home.lock();
    json s = home.load();
    if (id != INSTANCE) {
      std::cout << "NO_SHELL:" << id << ": no such instance for " << owner_of(s) << '\n';
      return 1;
    }
    const json a = verb_args(verb, args.words);
    queue_relay(s, command_frame(owner_of(s), verb, a.dump()));
    notice(s, fmt::format("owner: hox shell cmd {} {}{}{}", id, verb, args.empty() ? "" : " ", args.rest_joined()));
    home.save(s);
    std::cout << fmt::format("relayed {} {} to {}\n", verb, a.dump(), id);
    return 0;
  }
  fail(fmt::format("unknown shell command: {}", sub), 2);
}

int agent(Args args) {
  const std::string what = args.pop();
  const Home home;
  const auto ago = args.option("--ago");
  const auto truncate = args.option("--truncate");
  const auto kind = args.option("--kind");
  const auto guard = home.lock();
  json s = home.load();
  const std::uint64_t now = now_ms();

  if (what == "idle" || what == "busy") {
    const std::uint64_t back = ago ? parse_duration_ms(*ago) : 0;
    const std::uint64_t since = back < now ? now - back : 0;
    set_activity(s, what == "idle", since);
    notice(s, fmt::format("agent {}{}", what, ago ? fmt::format(" (since {} ago)", *ago) : ""));
    home.save(s);
    std::cout << fmt::format("agent {} since {}\n", what, local_clock(since));
    return 0;
  }
  if (what == "say") {
    const std::string text = args.rest_joined();
    const std::uint64_t seq = take_seq(s);
    s["digest"].push_back({{"Agent", {{"text", text}, {"seq", seq}, {"ts", iso_utc(now)}}}});
    std::string_view body = text;
    bool cut = false;
    if (truncate) {
      const auto n = parse_uint(*truncate);
      if (!n) fail("--truncate needs a number of characters", 2);
      body = utf8_prefix(text, static_cast<std::size_t>(*n));
      cut = body.size() < text.size();
    }
    queue_relay(s, io_frame(owner_of(s), "AGENT_OUTPUT", seq, cut, body));
    auto& digest = s["digest"];
    while (digest.size() > DIGEST_WINDOW) digest.erase(digest.begin());
    notice(s, fmt::format("agent says (seq {}{}): {}", seq, cut ? ", truncated" : "", text));
    home.save(s);
    std::cout << fmt::format("agent output seq {}{}\n", seq, cut ? " (truncated)" : "");
    return 0;
  }
  if (what == "reset") {
    const std::string k = kind.value_or("clear");
    const std::uint64_t seq = take_seq(s);
    s["digest"].push_back({{"Boundary", {{"kind", k}, {"ts", iso_utc(now)}}}});
    queue_relay(s, boundary_frame(owner_of(s), k, seq));
    notice(s, fmt::format("agent context reset ({}, seq {})", k, seq));
    home.save(s);
    std::cout << fmt::format("agent context boundary {} seq {}\n", k, seq);
    return 0;
  }
  fail(fmt::format("unknown agent command: {}", what), 2);
}

int inject(Args args) {
  const std::string how = args.option("--stamp").value_or("ok");
  const std::string line = args.rest_joined();
  const Home home;
  const auto guard = home.lock();
  json s = home.load();
  std::string out;
  if (how == "ok") {
    out = stamped_line(token_of(s), line);
  } else if (how == "foreign") {
    out = stamped_line(fresh_token(), line);
  } else if (how == "none") {
    out = line;
  } else if (how == "garbled") {
    std::string st = stamp(token_of(s), line);
    st[0] = st[0] == 'a' ? 'b' : 'a';
    out = st + " " + line;
  } else {
    fail(fmt::format("--stamp is ok, foreign, none or garbled, not {}", how), 2);
  }
  s["relay"].push_back(out);
  home.save(s);
  std::cout << "queued for the next api poll\n";
  return 0;
}

int fault(Args args) {
  const std::string mode = args.pop();
  if (mode != "fail" && mode != "garbage" && mode != "none") fail("fault is fail, garbage or none", 2);
  const Home home;
  const auto guard = home.lock();
  json s = home.load();
  s["fault"] = mode;
  home.save(s);
  std::cout << "host api fault: " << mode << '\n';
  return 0;
}

// ---------- reading the inbox ----------

struct FeedView {
  bool notices = false;  // host notices too
  bool all = false;      // dropped and held messages too
};

bool shown(const json& e, const FeedView& v) {
  const auto kind = e.value("kind", std::string());
  if (kind == "message") return true;
  if (kind == "notice") return v.notices;
  return v.all;
}

std::size_t display_width(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Word-wraps each line of text at width columns, indenting every line.
std::string wrapped(std::string_view text, std::size_t width, std::string_view indent) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    std::string cur;
    std::size_t pos = 0;
    while (pos < line.size()) {
      auto sp = line.find(' ', pos);
      if (sp == std::string_view::npos) sp = line.size();
      const std::string_view word = line.substr(pos, sp - pos);
      if (!cur.empty() && display_width(cur) + 1 + display_width(word) > width) {
        out += fmt::format("{}{}\n", indent, cur);
        cur.clear();
      }
      if (!cur.empty()) cur += ' ';
      cur += word;
      pos = sp + 1;
    }
    out += fmt::format("{}{}\n", indent, cur);
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

std::string render(const json& e, std::uint64_t started_ms) {
  const auto kind = e.value("kind", std::string());
  const auto ts = e.value("ts", std::uint64_t{0});
  const std::string when = fmt::format("{} {:>6}", local_clock(ts), offset_text(started_ms, ts));
  const auto body = e.value("body", std::string());
  if (kind == "notice") {
    std::string flat = body;
    for (std::size_t i = 0; (i = flat.find('\n', i)) != std::string::npos;) flat.replace(i, 1, " ⏎ ");
    return fmt::format("{}  · {}\n", when, flat);
  }
  std::string tags;
  for (const auto& f : e.value("flags", json::array())) tags += (tags.empty() ? "" : ", ") + f.get<std::string>();
  const auto sent = e.value("sent_ts", ts);
  if (kind == "message" && ts >= sent + 1000) {
    tags += fmt::format("{}held {}", tags.empty() ? "" : ", ", offset_text(sent, ts).substr(1));
  }
  std::string head = fmt::format("{}  ✉ from {}", when, e.value("from", std::string()));
  if (!tags.empty()) head += fmt::format("  [{}]", tags);
  if (kind == "dropped") head += "  — DROPPED, agent busy";
  if (kind == "held") head += "  — HELD, agent idle";
  return head + "\n" + wrapped(body, 92, "      ");
}

void print_entry(const json& e, std::uint64_t started_ms, bool as_json) {
  if (as_json) std::cout << e.dump() << '\n';
  else std::cout << render(e, started_ms);
  std::cout.flush();
}

volatile std::sig_atomic_t stop_requested = 0;
extern "C" void on_stop(int) { stop_requested = 1; }

int inbox(Args args) {
  FeedView view;
  view.notices = args.flag("--notices");
  view.all = args.flag("--all");
  const bool as_json = args.flag("--json");
  const bool follow = args.flag("--follow");
  const bool next = args.flag("--next");
  const bool last = args.flag("--last");
  const auto until = args.option("--until");
  const auto timeout = args.option("--timeout");
  if (!args.empty()) fail(fmt::format("inbox: unexpected {}", args.front()), 2);
  const Home home;

  auto snapshot = [&] {
    const auto guard = home.lock();
    return home.load();
  };

  if (last) {
    const json s = snapshot();
    const auto& feed = s["feed"];
    for (auto it = feed.rbegin(); it != feed.rend(); ++it) {
      if ((*it)["kind"] == "message") {
        std::cout << (*it)["body"].get<std::string>() << '\n';
        return 0;
      }
    }
    return 1;
  }

  if (next) {
    const std::uint64_t limit_ms = timeout ? parse_duration_ms(*timeout) : 20000;
    const std::uint64_t deadline = now_ms() + limit_ms;
    bool satisfied = false;
    while (!satisfied) {
      {
        const auto guard = home.lock();
        json s = home.load();
        const auto started = s["started_ms"].get<std::uint64_t>();
        auto cursor = s.value("cursor", std::size_t{0});
        const auto& feed = s["feed"];
        for (; cursor < feed.size() && !satisfied; ++cursor) {
          const auto& e = feed[cursor];
          if (!shown(e, view)) continue;
          print_entry(e, started, as_json);
          const auto body = e.value("body", std::string());
          satisfied = !until || body.find(*until) != std::string::npos;
        }
        if (cursor != s.value("cursor", std::size_t{0})) {
          s["cursor"] = cursor;
          home.save(s);
        }
      }
      if (satisfied) break;
      if (now_ms() >= deadline) {
        std::cerr << fmt::format("hox-sim: nothing{} arrived within {}s\n",
                                 until ? fmt::format(" containing \"{}\"", *until) : "", limit_ms / 1000);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }

  std::size_t printed = 0;
  if (follow) {
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);
  }
  do {
    const json s = snapshot();
    const auto started = s["started_ms"].get<std::uint64_t>();
    const auto& feed = s["feed"];
    for (; printed < feed.size(); ++printed) {
      if (shown(feed[printed], view)) print_entry(feed[printed], started, as_json);
    }
    if (follow) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (follow && !stop_requested);
  return 0;
}

int wait_drained(Args args) {
  const auto timeout = args.option("--timeout");
  const std::uint64_t deadline = now_ms() + (timeout ? parse_duration_ms(*timeout) : 20000);
  const Home home;
  for (;;) {
    {
      const auto guard = home.lock();
      const json s = home.load();
      if (s["drive"].empty() && s["relay"].empty()) return 0;
    }
    if (now_ms() >= deadline) {
      std::cerr << "hox-sim: kelto-shell did not take the queued frames in time\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int status() {
  const Home home;
  const auto guard = home.lock();
  const json s = home.load();
  const auto now = now_ms();
  const long pid = s.value("shell_pid", 0L);
  const auto& act = s["activity"];
  const auto since = act["since"].get<std::uint64_t>();
  std::size_t delivered = 0;
  for (const auto& e : s["feed"]) delivered += e["kind"] == "message";
  std::cout << fmt::format("host for owner {} in {}\n", owner_of(s), home.dir().string())
            << fmt::format("  started     {} ({} ago)\n", local_clock(s["started_ms"].get<std::uint64_t>()),
                           offset_text(s["started_ms"].get<std::uint64_t>(), now).substr(1))
            << fmt::format("  link token  {}\n", s["token_live"].get<bool>() ? "live" : "dead")
            << fmt::format("  instance    {}\n", process_alive(pid) ? fmt::format("{} running, pid {}", INSTANCE, pid)
                                                                     : std::string("not spawned here"))
            << fmt::format("  agent       {} since {} ({} ago)\n", act["idle"].get<bool>() ? "idle" : "busy",
                           local_clock(since), offset_text(since, now).substr(1))
            << fmt::format("  queued      {} drive, {} relay frame(s); next seq {}\n", s["drive"].size(),
                           s["relay"].size(), s["next_seq"].get<std::uint64_t>())
            << fmt::format("  inbox       {} delivered, {} held\n", delivered, s["held"].size());
  if (s.value("fault", std::string("none")) != "none") {
    std::cout << fmt::format("  fault       {}\n", s["fault"].get<std::string>());
  }
  return 0;
}

int token() {
  const Home home;
  const auto guard = home.lock();
  const json s = home.load();
  std::cout << token_of(s) << '\n';
  return 0;
}

int show_log() {
  const Home home;
  std::ifstream in(home.log_file());
  if (!in) fail("no kelto-shell output here (was it spawned with `hox-sim shell spawn`?)");
  std::cout << in.rdbuf();
  return 0;
}

int run(Args args) {
  const std::string cmd = args.empty() ? "help" : args.pop();
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    std::cout << HELP;
    return 0;
  }
  if (cmd == "api") return api(std::move(args));
  if (cmd == "send") return send(std::move(args));
  if (cmd == "start") return start(std::move(args));
  if (cmd == "shell") return shell(std::move(args));
  if (cmd == "agent") return agent(std::move(args));
  if (cmd == "inbox") return inbox(std::move(args));
  if (cmd == "wait") return wait_drained(std::move(args));
  if (cmd == "status") return status();
  if (cmd == "token") return token();
  if (cmd == "inject") return inject(std::move(args));
  if (cmd == "fault") return fault(std::move(args));
  if (cmd == "log") return show_log();
  fail(fmt::format("unknown command: {} (see hox-sim --help)", cmd), 2);
}

}  // namespace
}  // namespace hoxsim

int main(int argc, char** argv) {
  hoxsim::Args args;
  for (int i = 1; i < argc; ++i) args.words.emplace_back(argv[i]);
  try {
    return hoxsim::run(std::move(args));
  } catch (const hoxsim::Failure& f) {
    std::cerr << "hox-sim: " << f.text << '\n';
    return f.status;
  } catch (const std::exception& e) {
    std::cerr << "hox-sim: " << e.what() << '\n';
    return 1;
  }
}

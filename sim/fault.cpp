#include "fault.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "clock.hpp"
#include "home.hpp"
#include "spawn.hpp"

namespace hoxsim {

namespace {

// The values --on accepts. take_fault compares them with the verbs of the host command table, so
// the spellings must agree; a verb absent here could be reached only through "any".
constexpr std::string_view COMMANDS[] = {"bind-shell", "drive-poll", "poll",
                                         "digest",     "send",       "any"};
constexpr std::uint64_t DEFAULT_HANG_MS = 60000;
constexpr std::uint64_t DEFAULT_HOLD_MS = 30000;
constexpr std::uint64_t DEFAULT_FLOOD_MB = 64;
constexpr std::uint64_t MAX_FLOOD_MB = 4096;
constexpr std::string_view DEFAULT_FAILURE = "error: hox daemon is not reachable (simulated fault)";

// Which options each kind takes, beside --on and --runs.
struct Kind {
  std::string_view name;
  // An option not listed for a kind is never taken from the words, so fault_command refuses it as
  // unexpected.
  std::vector<std::string_view> options;
};

const Kind KINDS[] = {
    {"fail", {"--message", "--status"}}, {"garbage", {}},          {"hang", {"--for"}},
    {"flood", {"--mb", "--stream"}},     {"binary", {"--stream"}}, {"orphan", {"--hold"}},
};

int stream_fd(const Fault& fault) { return fault.stream.value_or("out") == "err" ? 2 : 1; }

void sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Lines a broken host might print: bytes that are no UTF-8, NUL bytes, and
// frames spoilt by them. None of them is a frame that decodes.
std::string binary_junk() {
  using namespace std::string_literals;
  // The s suffix makes strings of known length, so the NUL bytes inside survive; converting from a
  // plain char pointer would stop at the first one.
  return "\xff\xfe\xfd not UTF-8 at all\n"s + "a NUL\0in the middle of a line\n"s +
         "\xc0\xaf overlong, \xed\xa0\x80 a surrogate, \xf4\x90\x80\x80 past U+10FFFF, cut \xe2\x82\n"s +
         "<EVENT type=\"activity\" from=\"\xff\" state=\"idle\" since=\"1\0\"></EVENT>\n"s +
         "<EVENT type=\"activity\" state=\"busy\" since=\"7\"></EVENT>\xfe\n"s + "\0\0\0\0\n"s +
         "\x80\x80\x80\x80\x80 lone continuation bytes\n"s;
}

// mb MiB of filler lines on fd; stops early when the reader went away.
void flood(int fd, std::uint64_t mb) {
  // With its newline a line is 1024 bytes, so 64 lines make a block of 64 KiB and 16 blocks make
  // one MiB: 64 MiB takes 1024 blocks.
  const std::string line = std::string(1023, '~') + "\n";
  std::string block;
  for (int i = 0; i < 64; ++i) block += line;  // 64 KiB
  for (std::uint64_t i = 0; i < mb * 16; ++i) {
    if (!write_all(fd, block)) return;
  }
}

// Leaves a child behind that keeps this process's standard output and error
// open for hold_ms after the process exits; its pid, or none.
std::optional<pid_t> leave_orphan(std::uint64_t hold_ms) {
  std::cout.flush();
  std::cerr.flush();
  const auto started =
      spawn({.argv = {"sleep", fmt::format("{}.{:03}", hold_ms / 1000, hold_ms % 1000)}});
  if (const auto* pid = std::get_if<pid_t>(&started)) return *pid;
  return std::nullopt;
}

// Without a host folder the child still runs but goes unrecorded. The end time is reckoned here,
// after the fork and the wait for the lock, so it can fall slightly later than the child's real
// end.
void record_orphan(pid_t pid, std::uint64_t hold_ms) {
  const Home home;
  if (!home.exists()) return;
  const auto guard = home.lock();
  HostState s = home.load();
  s.orphans.push_back(Orphan{pid, now_ms() + hold_ms});
  home.save(s);
}

// Only the fields that are set appear, as in "hang for 60000 ms on poll, 1 run to go". The count
// is what remains, since take_fault lowers the stored number.
std::string describe(const Fault& f) {
  std::string out = f.kind;
  if (f.for_ms) out += fmt::format(" for {} ms", *f.for_ms);
  if (f.hold_ms) out += fmt::format(" holding the pipes {} ms", *f.hold_ms);
  if (f.mb) out += fmt::format(" of {} MiB", *f.mb);
  if (f.stream) out += fmt::format(" on standard {}", *f.stream == "err" ? "error" : "output");
  if (f.message) out += fmt::format(" saying \"{}\"", *f.message);
  if (f.status) out += fmt::format(" with status {}", *f.status);
  out += fmt::format(" on {}", f.on == "any" ? "any host command" : f.on);
  if (!f.runs) return out + ", until `fault none`";
  return out + fmt::format(", {} run{} to go", *f.runs, *f.runs == 1 ? "" : "s");
}

int list(const HostState& s) {
  if (s.faults.empty()) std::cout << "no faults set\n";
  for (const auto& f : s.faults) std::cout << "fault: " << describe(f) << '\n';
  for (const auto& o : s.orphans) {
    std::cout << fmt::format("orphan pid {} holds the pipes until {}\n", o.pid,
                             local_clock(o.until_ms));
  }
  return 0;
}

}  // namespace

int fault_command(Args args) {
  const std::string name = args.pop();
  const Home home;
  if (name == "none" || name == "list") {
    if (!args.empty()) fail(fmt::format("fault {}: unexpected {}", name, args.front()), 2);
    const auto guard = home.lock();
    HostState s = home.load();
    if (name == "list") return list(s);
    // Orphan records stay: clearing the faults does not end children already left behind.
    s.faults.clear();
    home.save(s);
    std::cout << "no faults set\n";
    return 0;
  }
  const Kind* kind = nullptr;
  for (const auto& k : KINDS) {
    if (k.name == name) kind = &k;
  }
  if (kind == nullptr)
    fail(
        fmt::format("no fault {} (fail, garbage, hang, flood, binary, orphan, none or list)", name),
        2);

  Fault f;
  f.kind = name;
  f.on = args.option("--on").value_or("any");
  bool known_command = false;
  for (const auto c : COMMANDS) known_command = known_command || c == f.on;
  if (!known_command) fail("--on is bind-shell, drive-poll, poll, digest, send or any", 2);
  // Without --runs the count stays empty, which means the fault lasts until it is cleared; 0 is
  // refused, so a stored count starts at 1 or more.
  if (const auto runs = args.option("--runs")) {
    const auto n = parse_uint(*runs);
    if (!n || *n == 0) fail("--runs needs a number of runs from 1", 2);
    f.runs = *n;
  }
  // Takes each option of this kind and fills in its default when absent, so the stored fault is
  // complete: a plain hang gets for_ms 60000, and --for 5s gives 5000.
  for (const auto option : kind->options) {
    const auto value = args.option(option);
    if (option == "--message") {
      f.message = value.value_or(std::string(DEFAULT_FAILURE));
    } else if (option == "--status") {
      const auto n = parse_uint(value.value_or("1"));
      // 0 would read as success, and an exit status keeps only 8 bits.
      if (!n || *n == 0 || *n > 255) fail("--status is an exit status from 1 to 255", 2);
      f.status = static_cast<int>(*n);
    } else if (option == "--for") {
      f.for_ms = value ? parse_duration_ms(*value) : DEFAULT_HANG_MS;
    } else if (option == "--hold") {
      f.hold_ms = value ? parse_duration_ms(*value) : DEFAULT_HOLD_MS;
    } else if (option == "--mb") {
      const auto n = parse_uint(value.value_or(std::to_string(DEFAULT_FLOOD_MB)));
      // The cap also bounds the block count in flood to 4096 * 16 = 65536.
      if (!n || *n == 0 || *n > MAX_FLOOD_MB)
        fail(fmt::format("--mb is a number from 1 to {}", MAX_FLOOD_MB), 2);
      f.mb = *n;
    } else if (option == "--stream") {
      const auto stream = value.value_or("out");
      if (stream != "out" && stream != "err") fail("--stream is out or err", 2);
      f.stream = stream;
    }
  }
  // Whatever is left is a stray word, a repeated option or one of another kind, such as --mb after
  // garbage. This comes before the lock, so a refused command changes nothing.
  if (!args.empty()) fail(fmt::format("fault {}: unexpected {}", name, args.front()), 2);

  const auto guard = home.lock();
  HostState s = home.load();
  s.faults.push_back(f);
  home.save(s);
  std::cout << "fault: " << describe(f) << '\n';
  return 0;
}

// The first match in the order set wins, so an uncounted fault hides later ones for the same
// command until the faults are cleared.
std::optional<Fault> take_fault(std::string_view verb) {
  const Home home;
  if (!home.exists()) return std::nullopt;
  const auto guard = home.lock();
  HostState s = home.load();
  for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
    if (it->on != verb && it->on != "any") continue;
    // Copied before the erase below, which would leave a reference into the list dangling.
    const Fault f = *it;
    if (f.runs) {
      // With runs at 2, the first call stores 1 and the second removes the fault, so no count of 0
      // is stored. An uncounted fault changes nothing and needs no save.
      if (*f.runs <= 1) {
        s.faults.erase(it);
      } else {
        it->runs = *f.runs - 1;
      }
      home.save(s);
    }
    return f;
  }
  return std::nullopt;
}

// Only fail yields a status. The other kinds do their damage and return none, so the real answer
// still follows: after the wait for hang, after the junk for garbage and binary.
std::optional<int> act_out(const Fault& f) {
  const std::string& kind = f.kind;
  if (kind == "fail") {
    std::cerr << f.message.value_or(std::string(DEFAULT_FAILURE)) << '\n';
    return f.status.value_or(1);
  }
  if (kind == "garbage") {
    std::cout << "%%garbage%% <EVENT\n<EVENT type=\"activity\" state=\"idle\"></EVENT>\n"
                 "deadbeef <EVENT type=\"shell_command\" from=\"x\" op=\"pause\">{}</EVENT>\n";
  } else if (kind == "hang") {
    sleep_ms(f.for_ms.value_or(DEFAULT_HANG_MS));
  } else if (kind == "flood") {
    flood(stream_fd(f), f.mb.value_or(DEFAULT_FLOOD_MB));
  } else if (kind == "binary") {
    write_all(stream_fd(f), binary_junk());
  } else if (kind == "orphan") {
    const auto hold = f.hold_ms.value_or(DEFAULT_HOLD_MS);
    // When the fork fails there is nothing to record, and the command goes on as if no fault were
    // set.
    if (const auto pid = leave_orphan(hold)) record_orphan(*pid, hold);
  }
  return std::nullopt;
}

// Uncounted faults are passed over, since they do not run out by being used.
bool counted_faults_left(const HostState& s) {
  for (const auto& f : s.faults) {
    if (f.runs) return true;
  }
  return false;
}

}  // namespace hoxsim

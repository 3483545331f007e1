#include "switches.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

int inject(Args args) {
  // The option is taken out first, so that what is left of the words is the line alone.
  const std::string how = args.option("--stamp").value_or("ok");
  const std::string line = args.rest_joined();
  const Home home;
  const auto guard = home.lock();
  HostState s = home.load();
  std::string out;
  if (how == "ok") {
    out = stamped_line(s.token, line);
  } else if (how == "foreign") {
    // A stamp of the right form, correct for its line, but made with a random token that is stored
    // nowhere.
    out = stamped_line(fresh_token(), line);
  } else if (how == "none") {
    out = line;
  } else if (how == "garbled") {
    // Changing one digit keeps the stamp 64 lowercase hex digits long, so only comparing it with
    // the right one can tell. A leading 3 becomes a, and a leading a becomes b, so the result
    // differs whatever the digit was.
    std::string st = stamp(s.token, line);
    st[0] = st[0] == 'a' ? 'b' : 'a';
    out = st + " " + line;
  } else {
    fail(fmt::format("--stamp is ok, foreign, none or garbled, not {}", how), 2);
  }
  s.relay.push_back(out);
  home.save(s);
  std::cout << "queued for the next api poll\n";
  return 0;
}

// Both checks come before the lock, so a wrong call neither waits for another command nor touches
// the state.
int refusals(Args args) {
  const std::string style = args.pop();
  if (style != "stdout" && style != "stderr") fail("refusals is stdout or stderr", 2);
  if (!args.empty()) fail(fmt::format("refusals: unexpected {}", args.front()), 2);
  const Home home;
  const auto guard = home.lock();
  HostState s = home.load();
  s.refusals = style;
  home.save(s);
  std::cout << fmt::format("dead-link refusals go to standard {}\n",
                           style == "stdout" ? "output, status 0" : "error, status 1");
  return 0;
}

int chatter(Args args) {
  const std::string mode = args.pop();
  if (mode != "on" && mode != "off") fail("chatter is on or off", 2);
  if (!args.empty()) fail(fmt::format("chatter: unexpected {}", args.front()), 2);
  const Home home;
  const auto guard = home.lock();
  HostState s = home.load();
  s.chatter = mode == "on";
  home.save(s);
  std::cout << fmt::format("host status lines between the frames: {}\n", mode);
  return 0;
}

int digest(Args args) {
  const auto window = args.option("--window");
  if (!args.empty()) fail(fmt::format("digest: unexpected {}", args.front()), 2);
  const Home home;
  const auto guard = home.lock();
  HostState s = home.load();
  // Without the option the state is only read. With it, the new window is saved before the
  // document is made, so the output already follows it.
  if (window) {
    const auto n = parse_uint(*window);
    // The bound is checked on the parsed number before it is narrowed to size_t; the limit itself
    // is accepted.
    if (!n || *n > DIGEST_KEPT) fail(fmt::format("--window is a number up to {}", DIGEST_KEPT), 2);
    s.digest_window = static_cast<std::size_t>(*n);
    home.save(s);
  }
  std::cout << digest_document(s).dump(2) << '\n';
  return 0;
}

int wait_drained(Args args) {
  const auto timeout = args.option("--timeout");
  const Home home;
  const auto drained = [&home] {
    const auto guard = home.lock();
    const HostState s = home.load();
    return s.drive.empty() && s.relay.empty() && !counted_faults_left(s);
  };
  if (wait_until(drained, timeout ? parse_duration_ms(*timeout) : 20000, 50)) return 0;
  std::cerr << "hox-sim: kelto-shell did not take the queued frames, or run out the "
               "counted faults, in time\n";
  return 1;
}

int status() {
  const Home home;
  const auto guard = home.lock();
  const HostState s = home.load();
  // One reading of the clock serves both ages below, so they agree with each other.
  const auto now = now_ms();
  std::size_t delivered = 0;
  // Each comparison adds 0 or 1: feed entries of other kinds are not counted, and held ones are
  // reported apart.
  for (const auto& e : s.feed) delivered += e.kind == "message";
  // A stored pid can outlast its process, so each is tested before it is shown. An instance that
  // has ended reads as not spawned here, and an ended relay server is left out of its line.
  std::cout << fmt::format("host for owner {} in {}\n", s.owner, home.dir().string())
            << fmt::format("  started     {} ({} ago)\n", local_clock(s.started_ms),
                           offset_text(s.started_ms, now).substr(1))
            << fmt::format("  link token  {}\n", s.token_live ? "live" : "dead")
            << fmt::format("  platform    {}\n",
                           s.platform == "windows"
                               ? fmt::format("windows: kelto-shell.exe under wine, host program "
                                             "{}{}",
                                             s.relay_exe,
                                             process_alive(s.relay_pid)
                                                 ? fmt::format("; relay server pid {}", s.relay_pid)
                                                 : std::string())
                               : std::string("linux"))
            << fmt::format("  instance    {}\n",
                           process_alive(s.shell_pid)
                               ? fmt::format("{} running, pid {}", INSTANCE, s.shell_pid)
                               : std::string("not spawned here"))
            << fmt::format("  agent       {} since {} ({} ago)\n", s.idle ? "idle" : "busy",
                           local_clock(s.since), offset_text(s.since, now).substr(1))
            << fmt::format("  queued      {} drive, {} relay frame(s); next seq {}\n",
                           s.drive.size(), s.relay.size(), s.next_seq)
            << fmt::format("  inbox       {} delivered, {} held\n", delivered, s.held.size());
  std::cout << fmt::format("  refusals    on {}\n", s.refusals)
            << fmt::format("  chatter     {}\n", s.chatter ? "on" : "off")
            << fmt::format("  digest      {} entries kept, window {}\n", s.digest.size(),
                           s.digest_window);
  if (!s.faults.empty()) {
    std::cout << fmt::format("  faults      {} set (see `hox-sim fault list`)\n", s.faults.size());
  }
  return 0;
}

// Prints the value itself and nothing else, where status tells only whether the token is live.
int token() {
  const Home home;
  const auto guard = home.lock();
  const HostState s = home.load();
  std::cout << s.token << '\n';
  return 0;
}

// Takes no lock, since the log is a file apart from the saved state; while the program still
// writes, this shows what is there so far.
int show_log() {
  const Home home;
  std::ifstream in(home.log_file());
  if (!in) fail("no kelto-shell output here (was it spawned with `hox-sim shell spawn`?)");
  std::cout << in.rdbuf();
  return 0;
}

}  // namespace hoxsim

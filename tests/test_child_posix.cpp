// What the tests ask of the processes they start, on POSIX: /proc tells how
// far a process has got with ending.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "test_child.hpp"

namespace kelto::testing_util {

namespace {

// The kernel's mark on a process that has begun to exit (PF_EXITING in the
// flags of /proc/<pid>/stat).
constexpr unsigned long EXITING = 0x4;

// Whether a SIGKILL is pending for the process: sent, and not yet taken.
bool kill_pending(const std::string& proc) {
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    if ((mask >> (SIGKILL - 1)) & 1) return true;
  }
  return false;
}

}  // namespace

std::string test_child() { return KELTO_TEST_CHILD; }

// A SIGKILL is pending from the moment kill returns until the process takes
// it, when it is already exiting; from then on the flags say so, and at its
// end its state.
bool ended(ProcessId id) {
  std::string proc = "/proc/";
  proc += std::to_string(id);
  std::ifstream stat_file(proc + "/stat");
  std::string stat;
  if (!std::getline(stat_file, stat)) return true;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return true;
  // After the name: state, parent, group, session, terminal, its group, flags.
  std::istringstream fields(stat.substr(close + 1));
  char state = 0;
  long skipped = 0;
  unsigned long flags = 0;
  fields >> state;
  for (int i = 0; i < 5; ++i) fields >> skipped;
  fields >> flags;
  return state == 'Z' || state == 'X' || (flags & EXITING) != 0 || kill_pending(proc);
}

bool reaped(ProcessId id) {
  int status = 0;
  return ::waitpid(static_cast<pid_t>(id), &status, WNOHANG) < 0 && errno == ECHILD;
}

void end_process(ProcessId id) { ::kill(static_cast<pid_t>(id), SIGKILL); }

void request_stop() { ::kill(::getpid(), SIGTERM); }

// As the resident was seen to hold them: a pipe low, the null device at 251
// (or the first free descriptor above).
Inheritables::Inheritables() {
  int ends[2];
  if (::pipe(ends) == 0) {
    held_.push_back({"a pipe's read end", static_cast<std::uint64_t>(ends[0])});
    held_.push_back({"a pipe's write end", static_cast<std::uint64_t>(ends[1])});
  }
  const int null = ::open("/dev/null", O_RDWR);
  const int far = null >= 0 ? ::fcntl(null, F_DUPFD, 251) : -1;
  if (null >= 0) ::close(null);
  if (far >= 0) held_.push_back({"the null device far up", static_cast<std::uint64_t>(far)});
}

Inheritables::~Inheritables() {
  for (const Held& held : held_) ::close(static_cast<int>(held.value));
}

}  // namespace kelto::testing_util

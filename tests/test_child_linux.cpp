// How far a process has got with ending, on Linux: /proc tells.
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace kelto::testing_util

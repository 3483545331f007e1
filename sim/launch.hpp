// launch: starting a long-lived program in the background, the way the sim
// starts an instance of kelto-shell (or Wine running one): standard input
// empty, both outputs appended to a log, and a failed start reported by the
// parent rather than lost in the child.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace hoxsim {

struct Launch {
  // argv[0] is the program: a path, or a name looked up along PATH.
  std::vector<std::string> argv;
  // Set in the program's environment on top of ours.
  std::vector<std::pair<std::string, std::string>> environment;
  std::filesystem::path log;
  // A session (and so a process group) of its own, as a host gives each
  // instance.
  bool own_session = false;
};

// The started program's pid. Fails the command with the system's reason
// when the program cannot be started; then nothing is left running.
pid_t launch(const Launch& what);

// Whether pid is a running process, not a zombie; a zombie child of ours is
// reaped on the way.
bool process_alive(long pid);

}  // namespace hoxsim

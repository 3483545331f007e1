// launch: starting a long-lived program in the background, the way the sim
// starts an instance of kelto-shell (or Wine running one): both outputs
// appended to a log, and a failed start failing the command with the
// system's reason, so that nothing is left running. Also whether a process
// the host started still runs.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "spawn.hpp"

namespace hoxsim {

// The started program's pid; what.out and what.err are the log.
pid_t launch(Spawn what, const std::filesystem::path& log);

// Whether pid is a running process, not a zombie; a zombie child of ours is
// reaped on the way.
bool process_alive(long pid);

}  // namespace hoxsim

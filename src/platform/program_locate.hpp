// program_locate: which file a run of the host program would start if it
// ran now, or why none would: what `kelto-shell --check` reports, without
// starting anything. program_locate_posix.cpp searches as posix_spawnp
// does at each run; program_locate_windows.cpp asks choose_program
// (host_run.hpp), the rule every Windows run follows.
#pragma once

#include <string>

#include "platform/host_run.hpp"

namespace kelto {

// The file that would run and no problem; or no file and the problem, the
// fix first, as HostCli::problem says it.
ProgramChoice locate_program(const std::string& bin);

}  // namespace kelto

// spawn on POSIX: how a child that posix_spawn starts gets the standard
// streams it is handed and nothing else of ours, which the C libraries
// offer each their own way: glibc a file action that closes the rest
// (spawn_linux.cpp); macOS none, where the flag POSIX_SPAWN_CLOEXEC_DEFAULT
// does it (spawn_darwin.cpp). For the platform's own files only.
#pragma once

#include <spawn.h>

namespace kelto {

// Added after the file actions that set the child's standard streams:
// every other descriptor of ours, whoever opened it and however, is closed
// in the child before its program starts. flags are the spawn attributes'
// flags still to be set, which this may add to. False when the setup
// failed.
[[nodiscard]] bool close_the_rest(posix_spawn_file_actions_t& actions, short& flags);

}  // namespace kelto

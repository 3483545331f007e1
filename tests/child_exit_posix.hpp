// Waiting, with a deadline, for a child process a test forked. For tests
// only, on POSIX.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>

#include "eventually.hpp"

namespace kelto::testing_util {

// Waits up to limit for the child to exit: its exit status, 128 plus the
// signal's number when a signal ended it, or none while it still runs. Once
// the child is reaped, pid becomes -1; a pid of -1 gives none at once.
inline std::optional<int> wait_child_exit(pid_t& pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  int status = 0;
  if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit,
                  "a child process to exit")) {
    return std::nullopt;
  }
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kelto::testing_util

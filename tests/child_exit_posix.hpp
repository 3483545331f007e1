// Waiting, with a deadline, for a child process a test forked. For tests
// only, on POSIX.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

namespace kelto::testing_util {

// Waits up to limit for the child to exit: its exit status, 128 plus the
// signal's number when a signal ended it, or none while it still runs. Once
// the child is reaped, pid becomes -1; a pid of -1 gives none at once.
inline std::optional<int> wait_child_exit(pid_t& pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid > 0) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace kelto::testing_util

// What the tests ask of the processes they start, on POSIX; how far a
// process has got with ending each system tells its own way
// (test_child_linux.cpp, test_child_darwin.cpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "test_child.hpp"

namespace kelto::testing_util {

std::string test_child() { return KELTO_TEST_CHILD; }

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

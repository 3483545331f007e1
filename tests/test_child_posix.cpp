// What the tests ask of the processes they start, on POSIX; how far a
// process has got with ending each system tells its own way
// (test_child_linux.cpp, test_child_darwin.cpp).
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

}  // namespace kelto::testing_util

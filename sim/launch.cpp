/*
 * Starts a program in the background by fork and exec, and tells whether a pid still runs. The
 * launching side blocks on a pipe until the child's exec has worked or sent back its errno, so a
 * caller gets a pid only for a program that started.
 */
#include "launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "cli.hpp"

namespace hoxsim {

pid_t launch(const Launch& what) {
  if (what.argv.empty()) fail("nothing to start");
  int report[2];  // carries errno from a failed exec back to the parent
  // Close-on-exec is what signals success: a working exec closes the child's write end, and the
  // parent's read then returns 0 bytes.
  if (::pipe2(report, O_CLOEXEC) != 0) fail("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    ::close(report[0]);
    if (what.own_session) ::setsid();
    // Whatever the sim blocks while it waits, the program starts with
    // every signal let through.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(what.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    for (const auto& [name, value] : what.environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& word : what.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    const int err = errno;
    [[maybe_unused]] const auto n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  const auto got = ::read(report[0], &err, sizeof err);
  ::close(report[0]);
  // A whole errno means the exec failed; the child is reaped before the failure is reported, so no
  // zombie stays behind.
  if (got == static_cast<ssize_t>(sizeof err)) {
    ::waitpid(pid, nullptr, 0);
    fail(fmt::format("cannot start {}: {}", what.argv.front(), std::strerror(err)));
  }
  return pid;
}

bool process_alive(long pid) {
  if (pid <= 0) return false;
  // EPERM means the process exists but may not be signalled by us, so it still counts.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat_file(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  std::getline(stat_file, stat);
  // The program name may itself hold spaces and parentheses, so the state letter is found from the
  // last one: in "42 (a) b) Z" it is Z.
  const auto close = stat.rfind(')');
  if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') {
    ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);  // ours: reap it
    return false;
  }
  return true;
}

}  // namespace hoxsim

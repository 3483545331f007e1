#include "launch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "cli.hpp"

namespace hoxsim {

pid_t launch(Spawn what, const std::filesystem::path& log) {
  const Fd file(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  what.out = file.get();
  what.err = file.get();
  const auto started = spawn(what);
  if (const auto* why = std::get_if<std::string>(&started)) {
    fail(fmt::format("cannot start {}: {}", what.argv.empty() ? "" : what.argv.front(), *why));
  }
  return std::get<pid_t>(started);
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

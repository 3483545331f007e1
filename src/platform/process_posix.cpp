#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/process.hpp"

namespace kelto {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

// Signal 0 asks only whether the process is there; one of another user's
// is there too, though it may not be signalled.
bool process_running(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::string> environment_variable(std::string_view name) {
  // The copy supplies the closing NUL that getenv needs and a string_view may lack.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

bool set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
  const std::string key(name);
  if (!value) return ::unsetenv(key.c_str()) == 0;
  return ::setenv(key.c_str(), value->c_str(), 1) == 0;
}

// uname names the system (Linux, Darwin) and the machine as the release
// folders do: x86_64 and aarch64 on Linux, arm64 and x86_64 on macOS, where
// a program under Rosetta sees x86_64.
std::string platform_name() {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  std::string system = names.sysname;
  // Only A to Z change: "Linux" on "x86_64" gives "linux-x86_64".
  for (char& c : system) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return system + "-" + names.machine;
}

}  // namespace kelto

// The test child on POSIX: its streams are descriptors 0 to 2, written as
// the simulated host writes them (write_all of sim/spawn.hpp, inline), and
// its copies start with posix_spawn, in our process group as a background
// job of a shell would be; not by the simulated host's spawn, which is
// compiled in sim/spawn.cpp, while the test child is linked from its own
// files alone.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../sim/spawn.hpp"
#include "child/steps.hpp"

extern char** environ;

namespace kelto::test_child {

namespace {

// This program's path, as it was started (argv[0]).
std::string self;

}  // namespace

bool write_all(Stream to, std::string_view bytes) {
  return hoxsim::write_all(to == Stream::Err ? STDERR_FILENO : STDOUT_FILENO, bytes);
}

std::uint64_t own_id() { return static_cast<std::uint64_t>(::getpid()); }

std::uint64_t start_copy(const std::string& ms, bool holding) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!holding) {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
  }
  std::string verb = "sleep";
  std::string copy_ms = ms;
  char* argv[] = {self.data(), verb.data(), copy_ms.data(), nullptr};
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) std::exit(CANNOT);
  return static_cast<std::uint64_t>(pid);
}

std::optional<std::size_t> read_input() {
  std::size_t total = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) return total;
    if (got > 0) {
      total += static_cast<std::size_t>(got);
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

// This program opens nothing that lasts before its steps run: any
// descriptor beyond its standard streams is one it inherited, under the
// number its parent holds it by.
bool holds_parents(std::uint64_t value) {
  return value > STDERR_FILENO && value <= INT_MAX &&
         ::fcntl(static_cast<int>(value), F_GETFD) != -1;
}

namespace {

// `descriptors` and every descriptor this program holds, as /dev/fd lists
// them (on Linux a link to /proc/self/fd), less the one that reads it.
std::string descriptors() {
  DIR* dir = ::opendir("/dev/fd");
  if (dir == nullptr) std::exit(CANNOT);
  std::vector<int> held;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = std::stoi(name);
    if (fd != ::dirfd(dir)) held.push_back(fd);
  }
  ::closedir(dir);
  std::sort(held.begin(), held.end());
  std::string line = "descriptors";
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
  // " " + std::to_string(fd).
  for (const int fd : held) {
    line += ' ';
    line += std::to_string(fd);
  }
  return line + "\n";
}

}  // namespace

std::optional<std::size_t> own_step(const std::vector<std::string>& steps, std::size_t at) {
  // No console holds our streams here: nothing to let go of.
  if (steps[at] == "detach") return 0;
  if (steps[at] == "descriptors") {
    if (!write_all(Stream::Out, descriptors())) std::exit(WRITE_FAILED);
    return 0;
  }
  return std::nullopt;
}

}  // namespace kelto::test_child

int main(int argc, char** argv) {
  kelto::test_child::self = argv[0];
  return kelto::test_child::run(std::vector<std::string>(argv + 1, argv + argc));
}

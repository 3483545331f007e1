// spawn: the one way the simulated host starts a program, shared with the
// end-to-end tests that drive it. A program starts straight from its
// argument vector (never through a shell), with standard input empty and
// every signal let through, whatever the starter blocks; its standard
// output and error go where the caller says: a file, a pipe, or ours. A
// program that cannot start is the caller's to report, with the system's
// reason. Needs nothing else of the simulated host. write_all is inline:
// the test child, linked from its own files alone, writes with it too.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace hoxsim {

// A descriptor, closed when the value goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of bytes to fd, again after a write a signal cut short; false
// when a write fails, as when the reader went away.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// A pipe whose ends both close on exec: a started program gets only the end
// it is handed. None when the system has no room for one.
struct Pipe {
  Fd read;
  Fd write;
};
std::optional<Pipe> make_pipe();

struct Spawn {
  // argv[0] is the program: a path, or a name looked up along PATH.
  std::vector<std::string> argv{};
  // Set in the program's environment on top of ours.
  std::vector<std::pair<std::string, std::string>> environment{};
  // Descriptors of ours that become its standard output and error (the
  // same one for both, if need be); -1 passes ours on.
  int out = -1;
  int err = -1;
  // Ours, a process group of its own (which a kill of the group ends with
  // all it started), or a session of its own, as a host gives an instance.
  enum class Group { Ours, Own, Session };
  Group group = Group::Ours;
};

// The started program's pid, or the system's reason why it could not start.
std::variant<pid_t, std::string> spawn(const Spawn& what);

// Everything out and err carry until both close, read together so that a
// writer that fills one never blocks; a descriptor that is not open reads
// as empty.
std::pair<std::string, std::string> read_until_closed(Fd out, Fd err);

struct Captured {
  int status = -1;  // the exit status; -1 when it did not start or a signal ended it
  std::string out;
  std::string err;  // of a program that did not start: `cannot start <program>: <reason>`
};

// Runs what to its end with both outputs captured (what.out and what.err
// are not used).
Captured run_captured(Spawn what);

}  // namespace hoxsim

#include "platform/host_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/stop_posix.hpp"

extern char** environ;

namespace kelto {

namespace {

using host_run_detail::EXIT_GRACE;
using host_run_detail::SLICE;

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends close on exec: a child gets only the end it is handed. The loop
// is the only thread that starts processes, so no other spawn can slip in
// between pipe and fcntl.
bool open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
}

// Frees the spawn attributes and file actions however the spawn ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ok = false;
  bool attr_ok = false;
  SpawnSetup() {
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
    attr_ok = posix_spawnattr_init(&attr) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

// Starts the child in a process group of its own, with the signal mask and
// the SIGPIPE disposition reset: the resident blocks its termination signals
// and ignores SIGPIPE, and a child must inherit neither. When the program
// itself cannot be started, start_error holds the system's code.
std::optional<pid_t> spawn(const std::string& bin, const std::vector<std::string>& args, int out_fd,
                           int err_fd, int& start_error) {
  SpawnSetup setup;
  if (!setup.actions_ok || !setup.attr_ok) return std::nullopt;
  if (posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
          0 ||
      posix_spawn_file_actions_adddup2(&setup.actions, out_fd, STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(&setup.actions, err_fd, STDERR_FILENO) != 0) {
    return std::nullopt;
  }
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGHUP);
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (posix_spawnattr_setflags(&setup.attr, flags) != 0 ||
      posix_spawnattr_setpgroup(&setup.attr, 0) != 0 ||
      posix_spawnattr_setsigmask(&setup.attr, &none) != 0 ||
      posix_spawnattr_setsigdefault(&setup.attr, &defaults) != 0) {
    return std::nullopt;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH only for a name without a slash.
  start_error = posix_spawnp(&pid, bin.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (start_error != 0) return std::nullopt;
  return pid;
}

enum class Read { More, End, Over };

// Appends what the pipe holds to into, which never grows past cap bytes:
// Over when the pipe held more than fits, End at its end or when broken.
Read read_some(int fd, std::string& into, std::size_t cap) {
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
      return host_run_detail::keep_within(into, got, cap) ? Read::More : Read::Over;
    }
    if (n < 0 && errno == EINTR) continue;
    return Read::End;
  }
}

int wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Waits for the pipes for at most one slice of span, with the signal mask
// `mask` while waiting when one is given.
int wait_ready(pollfd* fds, nfds_t count, Clock::duration span, const sigset_t* mask) {
  const auto ms = std::clamp<long long>(
      std::chrono::ceil<std::chrono::milliseconds>(span).count(), 0, SLICE.count());
  const timespec wait{0, static_cast<long>(ms * 1000000)};
  return ::ppoll(fds, count, &wait, mask);
}

}  // namespace

// posix_spawnp looks a bare name up along PATH at each run.
ProgramChoice choose_program(const std::string& bin) { return {bin, ""}; }

HostRun HostCli::run_raw(const std::vector<std::string>& args) const {
  const auto stopping = [this] { return stop_ != nullptr && stop_->stopped(); };
  if (stopping()) return {};
  Pipe out_pipe;
  Pipe err_pipe;
  if (!open_pipe(out_pipe) || !open_pipe(err_pipe)) return {};
  int start_error = 0;
  const auto spawned = spawn(bin_, args, out_pipe.write.get(), err_pipe.write.get(), start_error);
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (!spawned) {
    if (start_error == 0) return {};
    return not_started(bin_, std::error_code(start_error, std::system_category()).message());
  }
  const pid_t pid = *spawned;

  std::string out_bytes;
  std::string err_bytes;
  bool out_open = true;
  bool err_open = true;
  std::optional<int> status;
  const auto deadline = Clock::now() + timeout_;
  auto stop_reading = deadline;
  HostRun run;

  // Both pipes are read together: a child that fills one while we wait on
  // the other would block forever.
  while (!(status && !out_open && !err_open)) {
    const auto now = Clock::now();
    if (now >= deadline && !status) {
      run.timed_out = true;
      break;
    }
    if (status && now >= stop_reading) break;

    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    if (out_open) fds[count++] = {out_pipe.read.get(), POLLIN, 0};
    if (err_open) fds[count++] = {err_pipe.read.get(), POLLIN, 0};
    const int ready = wait_ready(fds.data(), count, (status ? stop_reading : deadline) - now,
                                 stop_ != nullptr ? &stop_->native().sleep_mask : nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (stopping()) {
      run.stopped = !status;  // a child still running is killed below, and the run fails
      break;
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const bool is_out = fds[i].fd == out_pipe.read.get();
      const Read read = read_some(fds[i].fd, is_out ? out_bytes : err_bytes, output_cap_);
      if (read == Read::End) (is_out ? out_open : err_open) = false;
      // Beyond the cap the run is of no use, and reading on would only hold
      // the loop: it ends here, keeping what fits.
      if (read == Read::Over) run.cut = true;
    }
    if (run.cut) break;

    if (!status) {
      int raw = 0;
      const pid_t done = ::waitpid(pid, &raw, WNOHANG);
      if (done == pid) {
        status = raw;
        stop_reading = std::min(deadline, Clock::now() + EXIT_GRACE);
      } else if (done < 0 && errno != EINTR) {
        status = -1;  // not ours to wait for any more; treat as failed
        stop_reading = Clock::now();
      }
    }
  }

  // While anyone still holds the pipes the whole group is killed: the
  // command itself when it still runs, else what it left behind in the
  // background, which would otherwise pile up as orphans run after run.
  // Once the pipes are closed the group is left alone, so a daemon that let
  // go of them lives on. The group outlives our reaping of its leader for
  // as long as it has members, so its id is still ours.
  if (!status || out_open || err_open) ::kill(-pid, SIGKILL);
  if (!status) {
    status = wait_blocking(pid);
    if (!run.killed()) run.timed_out = true;  // the wait itself failed
  }

  run.ok = !run.killed() && *status >= 0 && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  host_run_detail::finish_texts(run, std::move(out_bytes), std::move(err_bytes));
  return run;
}

}  // namespace kelto

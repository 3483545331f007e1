#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <system_error>

#include "platform/host_run.hpp"
#include "platform/host_run_child.hpp"
#include "platform/spawn_posix.hpp"
#include "platform/stop_posix.hpp"

extern char** environ;

namespace kelto {

namespace {

// The child's exit cannot be waited on together with its pipes: while it
// runs, a wait lasts at most this long, so that its exit is noticed while
// what it started still holds the pipes open.
constexpr std::chrono::milliseconds SLICE{50};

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

// Both ends close on exec: a child gets only the end it is handed. The loop
// is the only thread that starts processes, so no other spawn can slip in
// between pipe and fcntl. Our end never blocks a read.
bool open_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0 &&
         ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK) == 0;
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

// Starts the child in a process group of its own, with an empty signal mask
// and the default dispositions of SIGPIPE and the termination signals: the
// resident ignores SIGPIPE, and a child must inherit neither that nor any
// mask the resident was started with. Nor does it inherit any descriptor
// beyond its three standard streams: whoever started the resident may
// have left some open without close-on-exec. When the program itself
// cannot be started, start_error holds the system's code.
std::optional<pid_t> spawn(const std::string& path, const std::string& name,
                           const std::vector<std::string>& args, int out_fd, int err_fd,
                           int& start_error) {
  SpawnSetup setup;
  if (!setup.actions_ok || !setup.attr_ok) return std::nullopt;
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
          0 ||
      posix_spawn_file_actions_adddup2(&setup.actions, out_fd, STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(&setup.actions, err_fd, STDERR_FILENO) != 0 ||
      !close_the_rest(setup.actions, flags)) {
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
  if (posix_spawnattr_setflags(&setup.attr, flags) != 0 ||
      posix_spawnattr_setpgroup(&setup.attr, 0) != 0 ||
      posix_spawnattr_setsigmask(&setup.attr, &none) != 0 ||
      posix_spawnattr_setsigdefault(&setup.attr, &defaults) != 0) {
    return std::nullopt;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH only for a name without a slash.
  start_error = posix_spawnp(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (start_error != 0) return std::nullopt;
  return pid;
}

// How a child that waitpid reaped with status ended.
Child::Exit exit_of(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Child::Exit::Success
                                                       : Child::Exit::Failure;
}

// Waits for the child to end and reaps it.
Child::Exit reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exit_of(status);
}

}  // namespace

// posix_spawnp looks a bare name up along PATH at each run.
ProgramChoice choose_program(const std::string& bin) { return {bin, ""}; }

struct Child::Native {
  pid_t pid = -1;
  Fd out;  // our ends of the pipes, closed at their end
  Fd err;
  std::optional<Exit> ended;
  std::array<char, 65536> buffer;

  Native() = default;
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  ~Native() {
    if (pid > 0 && !ended) {
      ::kill(-pid, SIGKILL);
      reap(pid);
    }
  }
  Fd& fd(Stream stream) { return stream == Stream::Out ? out : err; }
};

std::variant<Child, Child::NotStarted> Child::start(const std::string& path,
                                                    const std::string& name,
                                                    const std::vector<std::string>& args) {
  auto native = std::make_unique<Native>();
  Fd out_write;
  Fd err_write;
  if (!open_pipe(native->out, out_write) || !open_pipe(native->err, err_write)) {
    return NotStarted{};
  }
  int start_error = 0;
  const auto spawned = spawn(path, name, args, out_write.get(), err_write.get(), start_error);
  if (!spawned) {
    if (start_error == 0) return NotStarted{};
    return NotStarted{std::error_code(start_error, std::system_category()).message()};
  }
  native->pid = *spawned;
  return Child(std::move(native));
}

bool Child::wait(Clock::time_point until, const StopListener* stop) {
  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  for (const Stream stream : {Stream::Out, Stream::Err}) {
    if (open(stream)) fds[count++] = {native_->fd(stream).get(), POLLIN, 0};
  }
  // A stop signal that came before the poll began has left a byte here.
  const int wake_fd = stop != nullptr ? stop->native().wake_fd : -1;
  if (wake_fd >= 0) fds[count++] = {wake_fd, POLLIN, 0};
  auto span = until - Clock::now();
  if (!native_->ended) span = std::min<Clock::duration>(span, SLICE);
  const auto ms =
      std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(span).count(), 0, INT_MAX);
  const int ready = ::poll(fds.data(), count, static_cast<int>(ms));
  if (ready < 0) return errno == EINTR;
  if (wake_fd >= 0 && fds[count - 1].revents != 0) drain_wakes(stop->native());
  return true;
}

std::string_view Child::read(Stream stream) {
  Fd& fd = native_->fd(stream);
  while (fd.get() >= 0) {
    const ssize_t n = ::read(fd.get(), native_->buffer.data(), native_->buffer.size());
    if (n > 0) return {native_->buffer.data(), static_cast<std::size_t>(n)};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    fd.reset();  // its end, or broken
  }
  return {};
}

bool Child::open(Stream stream) const { return native_->fd(stream).get() >= 0; }

std::optional<Child::Exit> Child::exit() {
  if (native_->ended) return native_->ended;
  int status = 0;
  const pid_t done = ::waitpid(native_->pid, &status, WNOHANG);
  if (done == native_->pid) {
    native_->ended = exit_of(status);
  } else if (done < 0 && errno != EINTR) {
    native_->ended = Exit::Failure;  // not ours to wait for any more
  }
  return native_->ended;
}

// The group outlives our reaping of its leader for as long as it has
// members, so its id is still ours.
void Child::kill_tree() {
  ::kill(-native_->pid, SIGKILL);
  if (!native_->ended) native_->ended = reap(native_->pid);
}

// What the child left in its group lives on unless killed: nothing to do.
void Child::release() {}

Child::Child(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Child::~Child() = default;

}  // namespace kelto

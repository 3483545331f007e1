#include "platform/stop_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <iterator>

namespace kelto {

namespace {

// Each ends the process promptly with status 0; a hang-up (the session that
// started us going away) counts like a teardown.
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t stop_signal = 0;
// The write end of the listener's self-pipe, for the handler; -1 without a listener.
volatile std::sig_atomic_t wake_write = -1;

extern "C" void on_stop_signal(int signo) {
  stop_signal = signo;
  // write is async-signal-safe; errno is the interrupted code's. A full
  // pipe refuses the byte without blocking: a wake is waiting already.
  const int saved = errno;
  const char byte = 1;
  if (wake_write >= 0 && ::write(wake_write, &byte, 1) < 0) {
  }
  errno = saved;
}

// Both ends close on exec and never block: the handler must not wait on a
// full pipe, and draining stops when it is empty.
bool set_flags(int fd) {
  return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 &&
         ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

}  // namespace

void drain_wakes(const StopListener::Native& native) {
  if (native.wake_fd < 0) return;
  std::array<char, 64> bytes;
  for (;;) {
    const ssize_t n = ::read(native.wake_fd, bytes.data(), bytes.size());
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

// The pipe is made before the handlers are installed, so that no signal
// finds the listener half made. SA_RESTART: a signal that lands in the middle
// of a read or a write elsewhere resumes it rather than failing it; the
// waits that must end are polls, which a signal ends whatever the flag,
// and the pipe ends them even when it came just before.
StopListener::StopListener() : native_(std::make_unique<Native>()) {
  stop_signal = 0;
  int fds[2];
  if (::pipe(fds) == 0) {
    if (set_flags(fds[0]) && set_flags(fds[1])) {
      native_->wake_fd = fds[0];
      native_->wake_write = fds[1];
    } else {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  }
  wake_write = native_->wake_write;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
    ::sigaction(STOP_SIGNALS[i], &action, &native_->old_actions[i]);
  }
  // The host may close our standard error; a write there must not kill us.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &native_->old_pipe);
}

// Gives the process back as it was, so that a test can make a listener of its
// own after another.
StopListener::~StopListener() {
  for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
    ::sigaction(STOP_SIGNALS[i], &native_->old_actions[i], nullptr);
  }
  ::sigaction(SIGPIPE, &native_->old_pipe, nullptr);
  wake_write = -1;
  if (native_->wake_fd >= 0) ::close(native_->wake_fd);
  if (native_->wake_write >= 0) ::close(native_->wake_write);
  stop_signal = 0;
}

bool StopListener::stopped() const { return stop_signal != 0; }

void StopListener::sleep_ms(std::uint64_t ms) const {
  if (stopped()) return;
  // A signal between the check above and the poll has written its byte:
  // the poll sees it and returns at once.
  pollfd wake{native_->wake_fd, POLLIN, 0};
  const int timeout = static_cast<int>(std::min<std::uint64_t>(ms, INT_MAX));
  if (::poll(&wake, native_->wake_fd >= 0 ? 1 : 0, timeout) > 0) drain_wakes(*native_);
}

}  // namespace kelto

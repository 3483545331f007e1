#include "platform/stop_posix.hpp"

#include <poll.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <iterator>

namespace kelto {

namespace {

// Each ends the process promptly with status 0; a hang-up (the session that
// started us going away) counts like a teardown.
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signo) { stop_signal = signo; }

}  // namespace

// Termination signals stay blocked except while the loop sleeps or waits on
// a host run, so none can arrive between checking the flag and going to
// sleep.
StopGate::StopGate() : native_(std::make_unique<Native>()) {
  stop_signal = 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigset_t stops;
  sigemptyset(&stops);
  for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
    ::sigaction(STOP_SIGNALS[i], &action, &native_->old_actions[i]);
    sigaddset(&stops, STOP_SIGNALS[i]);
  }
  // The host may close our standard error; a write there must not kill us.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &native_->old_pipe);

  ::sigprocmask(SIG_BLOCK, &stops, &native_->old_mask);
  native_->sleep_mask = native_->old_mask;
  for (const int signo : STOP_SIGNALS) sigdelset(&native_->sleep_mask, signo);
}

// Gives the process back as it was, so that a test can make a gate of its
// own after another.
StopGate::~StopGate() {
  ::sigprocmask(SIG_SETMASK, &native_->old_mask, nullptr);
  for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
    ::sigaction(STOP_SIGNALS[i], &native_->old_actions[i], nullptr);
  }
  ::sigaction(SIGPIPE, &native_->old_pipe, nullptr);
  stop_signal = 0;
}

bool StopGate::stopped() const { return stop_signal != 0; }

void StopGate::sleep_ms(std::uint64_t ms) const {
  if (stopped()) return;
  timespec span{};
  span.tv_sec = static_cast<time_t>(ms / 1000);
  span.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  ::ppoll(nullptr, 0, &span, &native_->sleep_mask);
}

}  // namespace kelto

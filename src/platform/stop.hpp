// stop: the requests to stop that reach a running process from outside:
// termination signals on POSIX (SIGTERM, SIGINT, SIGHUP), console control
// events on Windows (Ctrl-C, Ctrl-Break, close, logoff, shutdown). The loop
// checks for one between passes and sleeps so that one ends the sleep at
// once; host runs wait the same way (host_run.hpp).
#pragma once

#include <cstdint>
#include <memory>

namespace kelto {

class StopListener {
 public:
  // Installs the handlers for the whole process: make one, in the entry.
  StopListener();
  ~StopListener();
  StopListener(const StopListener&) = delete;
  StopListener& operator=(const StopListener&) = delete;

  // Whether a stop was requested since the listener was made.
  bool stopped() const;
  // Sleeps up to ms, or until a stop request; at once when one came.
  void sleep_ms(std::uint64_t ms) const;

  // What the platform's host runner waits on (stop_posix.hpp,
  // stop_windows.hpp).
  struct Native;
  const Native& native() const { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace kelto

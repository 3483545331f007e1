// host_run_child: one run of the host program as this platform starts,
// watches and ends it. Entirely passive: host_run.cpp drives it and holds
// every rule of a run (how long it may take, how much output is kept, when
// what it started is killed, what counts as a failure), while
// host_run_posix.cpp and host_run_windows.cpp only do what they are asked.
// For host_run.cpp only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/stop.hpp"

namespace kelto {

class Child {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Stream { Out, Err };
  enum class Exit { Success, Failure };

  // Why no child started: the system's reason when it refused the program
  // itself; empty when anything else failed (a pipe, arguments that no
  // command line carries).
  struct NotStarted {
    std::string reason;
  };

  // Starts the file at path, named `name` as its first argument, with args
  // unchanged (no shell): standard input empty, both output streams piped
  // to us, everything it starts in a group that kill_tree ends as a whole.
  static std::variant<Child, NotStarted> start(const std::string& path, const std::string& name,
                                               const std::vector<std::string>& args);

  Child(Child&& other) noexcept = default;
  // A child still running is killed with everything it started; what one
  // that exited left behind goes too, unless release() let it go.
  ~Child();

  // Waits until a stream has something to read or has ended, the child
  // exits, a stop is requested (when stop is given) or until comes; it may
  // return sooner. False when the wait itself failed.
  [[nodiscard]] bool wait(Clock::time_point until, const StopListener* stop);
  // What arrived on stream since it was last read, without blocking: empty
  // when nothing did. Valid until the next call on the child. The stream
  // closes once everyone who could write to it has let go.
  std::string_view read(Stream stream);
  bool open(Stream stream) const;
  // How the child exited; none while it runs.
  std::optional<Exit> exit();
  // Kills the child and everything it started, and waits for the child to
  // end.
  void kill_tree();
  // Lets everything the child started live on after the Child goes.
  void release();

 private:
  struct Native;
  explicit Child(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace kelto

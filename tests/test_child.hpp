// The test child (tests/child/steps.hpp lists its steps), which the
// host-run tests start in place of the host on every platform, and what a
// test asks of the processes it starts, answered by each platform
// (test_child_posix.cpp, test_child_windows.cpp). For tests only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::testing_util {

using ProcessId = std::uint64_t;

// The test child's path, as a HostCli takes it.
std::string test_child();

// Whether the process has ended or is bound to: gone, or killed but not yet
// done dying. Answered at once, without waiting.
bool ended(ProcessId id);
// Whether our child process has ended and nothing of it is left for us to
// wait for (on POSIX, reaped).
bool reaped(ProcessId id);
// Ends a process a test left running.
void end_process(ProcessId id);
// A stop request as from outside the process: SIGTERM on POSIX, a Ctrl-C
// from the console on Windows. Call it from a thread of the test's own.
void request_stop();

// What this process holds for as long as it lives that every process it
// starts inherits unless the start says otherwise, as the resident may
// hold what whoever started it left open: both ends of a pipe and the null
// device, as descriptors without close-on-exec on POSIX (the null device
// far up, past any short range a start might close) and inheritable
// handles on Windows.
class Inheritables {
 public:
  struct Held {
    const char* what;
    std::uint64_t value;  // the descriptor's number or the handle's value
  };
  Inheritables();
  ~Inheritables();
  Inheritables(const Inheritables&) = delete;
  Inheritables& operator=(const Inheritables&) = delete;
  const std::vector<Held>& held() const { return held_; }

 private:
  std::vector<Held> held_;
};

// The ids the test child wrote as `<word> <id>` lines on standard error.
inline std::vector<ProcessId> ids_after(std::string_view err, std::string_view word) {
  std::vector<ProcessId> ids;
  const std::string head = std::string(word) + " ";
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = std::min(err.find('\n', at), err.size());
    const std::string_view line = err.substr(at, end - at);
    if (line.starts_with(head)) ids.push_back(std::stoull(std::string(line.substr(head.size()))));
    at = end + 1;
  }
  return ids;
}

}  // namespace kelto::testing_util

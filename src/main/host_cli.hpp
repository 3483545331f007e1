// host_cli: runs the host's command-line program as a child process.
// The only file that starts processes: spawning, pipes, the timeout, the
// output cap and reaping live here, so another platform can replace this
// one file. Nothing throws; a failed run says so in its HostRun, and
// handed_out reads it as empty text.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// A run still going after this long is killed with its whole process group.
constexpr std::chrono::milliseconds HOST_TIMEOUT{10000};
// Each stream of a run keeps at most this many bytes. A run that prints more
// is killed with its group and fails: no host answer is near this big, and
// keeping all of a flood would hold the loop and its memory.
constexpr std::size_t HOST_OUTPUT_CAP = std::size_t{16} << 20;

// Everything one run left behind, whatever its end. The one result of a
// host run; what a caller reads of it is decided by the views below.
struct HostRun {
  std::string out;         // standard output as read; of a killed run, its complete lines
  std::string err;         // standard error as read
  bool ok = false;         // exited with status 0, within the timeout and the cap
  bool timed_out = false;  // still running at the timeout, so killed with its group
  bool stopped = false;    // cut short by a termination signal, so killed with its group
  bool cut = false;        // printed more than the cap on a stream, so killed with its group

  // Killed by us before it ended: a poll had already handed over the frames
  // it printed, so its complete lines still count.
  bool killed() const { return timed_out || stopped || cut; }
  // The first line of err without its line ending; empty when err is.
  std::string_view err_head() const;
  bool operator==(const HostRun&) const = default;
};

// The output a caller acts on: out after a clean exit or a kill (then only
// its complete lines, see HostRun::out); nothing after a failing exit.
std::string_view handed_out(const HostRun& run);

// Lets a termination signal cut a run short. While a run waits on its
// child, the signal mask is `mask` (termination signals let through, as in
// the loop's sleep); once `stopped` holds, the child's group is killed and
// the run fails, and no further run starts.
struct RunInterrupt {
  sigset_t mask;
  std::function<bool()> stopped;
};

class HostCli {
 public:
  explicit HostCli(std::string bin, std::chrono::milliseconds timeout = HOST_TIMEOUT,
                   std::optional<RunInterrupt> interrupt = std::nullopt,
                   std::size_t output_cap = HOST_OUTPUT_CAP);

  // HOX_BIN when set and not empty, else `hox` from the search path.
  static std::string default_bin();

  // Runs bin with args unchanged (no shell), stdin from /dev/null, and
  // waits; both streams are kept whatever the end, each up to output_cap
  // bytes. A program that cannot start gives an empty failed run. Both
  // texts are UTF-8, invalid bytes replaced by U+FFFD.
  HostRun run_raw(const std::vector<std::string>& args) const;

  const std::string& bin() const { return bin_; }

 private:
  std::string bin_;
  std::chrono::milliseconds timeout_;
  std::optional<RunInterrupt> interrupt_;
  std::size_t output_cap_;
};

}  // namespace kelto

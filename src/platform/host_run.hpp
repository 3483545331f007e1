// host_run: runs the host's command-line program as a child process, the
// one way the program starts processes. This header says what one run
// means on every platform, and host_run.cpp holds its rules: the timeout,
// the output cap, the grace after the exit, a stop and the grace a run may
// have after one, what is killed and what counts as a failure. Each
// platform's file (host_run_posix.cpp: posix_spawn, poll, process group;
// host_run_windows.cpp: CreateProcessW, overlapped pipes, Job Object)
// chooses the program and provides the passive child that host_run.cpp
// drives (host_run_child.hpp). Nothing throws; a failed run says so in its
// HostRun, and handed_out reads it as empty text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stop.hpp"

namespace kelto {

// A run still going after this long is killed with everything it started.
constexpr std::chrono::milliseconds HOST_TIMEOUT{10000};
// Each stream of a run keeps at most this many bytes. A run that prints more
// is killed with everything it started and fails: no host answer is near
// this big, and keeping all of a flood would hold the loop and its memory.
constexpr std::size_t HOST_OUTPUT_CAP = std::size_t{16} << 20;
// A run that may finish after a stop request (OnStop::Finish) has this long
// from the request to end (HostCli's stop_grace); then it is cut short as
// any run is. Well within the seconds Windows gives a process whose
// console closes.
constexpr std::chrono::milliseconds STOP_GRACE{2000};

// What a stop request does to a run still going.
enum class OnStop {
  Cut,     // killed at once: a poll, whose complete lines still count
  Finish,  // let finish within a grace: a send, which the host may be taking
};

// Everything one run left behind, whatever its end. The one result of a
// host run; what a caller reads of it is decided by the views below.
struct HostRun {
  std::string out;           // standard output as read; of a killed run, its complete lines
  std::string err;           // standard error as read
  bool ok = false;           // exited with status 0, within the timeout and the cap
  bool timed_out = false;    // still running at the timeout, so killed
  bool stopped = false;      // cut short by a stop request (after its grace), so killed
  bool cut = false;          // printed more than the cap on a stream, so killed
  bool not_started = false;  // the program could not be started; err says which and why

  // Killed by us before it ended: a poll had already handed over the frames
  // it printed, so its complete lines still count.
  bool killed() const { return timed_out || stopped || cut; }
  // The first line of err without its line ending; empty when err is.
  std::string_view err_head() const;
  bool operator==(const HostRun&) const = default;
};

// A run whose program could not be started, saying which and the system's
// reason in its err.
HostRun not_started(std::string_view program, std::string_view reason);

// The output a caller acts on: out after a clean exit or a kill (then only
// its complete lines, see HostRun::out); nothing after a failing exit.
std::string_view handed_out(const HostRun& run);

// What a HostCli runs, decided once, before its first run, by the
// platform's rules (host_run_posix.cpp, host_run_windows.cpp).
struct ProgramChoice {
  std::string path;     // the file that runs; on POSIX the name as given, found at each run
  std::string problem;  // why nothing can run, with the fix first; empty when it can
  bool operator==(const ProgramChoice&) const = default;
};
ProgramChoice choose_program(const std::string& bin);

class HostCli {
 public:
  // With a stop listener, a stop request also cuts a run short (at once or
  // after stop_grace, as the run asks): the child and everything it started
  // are killed, the run fails, and no further run starts. The listener must
  // outlive the HostCli.
  explicit HostCli(std::string bin, std::chrono::milliseconds timeout = HOST_TIMEOUT,
                   const StopListener* stop = nullptr, std::size_t output_cap = HOST_OUTPUT_CAP,
                   std::chrono::milliseconds stop_grace = STOP_GRACE);

  // HOX_BIN when set and not empty, else `hox` from the search path.
  static std::string default_bin();

  // Runs bin with args unchanged (no shell), standard input empty, and
  // waits; both streams are kept whatever the end, each up to output_cap
  // bytes. A program that cannot start gives an empty failed run. Both
  // texts are UTF-8, invalid bytes replaced by U+FFFD.
  HostRun run(const std::vector<std::string>& args, OnStop on_stop = OnStop::Cut) const;

  const std::string& bin() const { return bin_; }
  // Why no run can start (a run then fails at once and says this in its
  // err); empty when runs can start.
  const std::string& problem() const { return program_.problem; }

 private:
  std::string bin_;
  ProgramChoice program_;
  std::chrono::milliseconds timeout_;
  const StopListener* stop_;
  std::size_t output_cap_;
  std::chrono::milliseconds stop_grace_;
};

// ---- For tests only: two steps of HostCli::run, which the program takes through it. ----
// Appends what fits of got to into, which never grows past cap bytes; false
// when got held more than fit.
bool keep_within(std::string& into, std::string_view got, std::size_t cap);
// Sets out and err of run from the bytes read: a killed run keeps only the
// complete lines of out; both become valid UTF-8.
void finish_texts(HostRun& run, std::string out_bytes, std::string err_bytes);

}  // namespace kelto

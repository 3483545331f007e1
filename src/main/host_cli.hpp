// host_cli: runs the host's command-line program as a child process.
// The only file that starts processes: spawning, pipes, the timeout and
// reaping live here, so another platform can replace this one file.
// Nothing throws; a failed run comes back as empty text.
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// A run still going after this long is killed with its whole process group.
constexpr std::chrono::milliseconds HOST_TIMEOUT{10000};

struct HostOutput {
  std::string out;  // standard output of a successful run, else empty
  std::string err;  // standard error of a failing run, else empty
  bool operator==(const HostOutput&) const = default;
};

// Everything one run left behind, whatever its end.
struct HostRun {
  std::string out;
  std::string err;
  bool ok = false;  // exited with status 0 within the timeout
  bool operator==(const HostRun&) const = default;
};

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
                   std::optional<RunInterrupt> interrupt = std::nullopt);

  // HOX_BIN when set and not empty, else `hox` from the search path.
  static std::string default_bin();

  // Runs bin with args unchanged (no shell), stdin from /dev/null, and
  // waits. Exit status 0 gives {out, ""}; any other end (non-zero status,
  // a signal, the timeout) gives {"", err}; a program that cannot start
  // gives {"", ""}. Both texts are decoded as UTF-8 with U+FFFD.
  HostOutput run_capture(const std::vector<std::string>& args) const;
  // The same run with both texts kept whatever the end; a caller that must
  // see a refusal printed by a failing run reads this one.
  HostRun run_raw(const std::vector<std::string>& args) const;
  // The out half of run_capture.
  std::string run(const std::vector<std::string>& args) const;

  const std::string& bin() const { return bin_; }

 private:
  std::string bin_;
  std::chrono::milliseconds timeout_;
  std::optional<RunInterrupt> interrupt_;
};

// The texts run_capture keeps of a raw run.
HostOutput captured(const HostRun& run);

// Valid UTF-8 unchanged; each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kelto

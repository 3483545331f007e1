// resident: the run loop of the resident process. Binds to the host, then
// connects live activity to the pacing machine, due pings and stretch
// reports to the owner, and relayed batches to the drain; keeps the owner
// state on disk after every change, trying a failed save again until one
// works (owed_save.hpp). Single-threaded; owns all live state.
// Instants are wall-clock ms since the Unix epoch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board.hpp"
#include "frame/stamp.hpp"
#include "machine.hpp"
#include "main/cadence.hpp"
#include "main/drain.hpp"
#include "main/health.hpp"
#include "main/history_keeper.hpp"
#include "main/holdout.hpp"
#include "main/live_source.hpp"
#include "main/options.hpp"
#include "main/owed_save.hpp"
#include "owner_files.hpp"
#include "platform/host_run.hpp"
#include "state.hpp"

namespace kelto {

// The loop sleeps at most this long at a time, so a wall clock that jumps
// is noticed within a second.
constexpr std::uint64_t SLEEP_SLICE_MS = 1000;

// How the loop reaches the world; tests replace every one.
struct ResidentPorts {
  // The host program: one run, and what a stop request does to it.
  std::function<HostRun(const std::vector<std::string>&, OnStop)> run;
  std::function<std::uint64_t()> now;               // wall clock, ms
  std::function<std::string(std::uint64_t)> stamp;  // local "14:05 2026-07-24"
  std::function<std::string()> fresh_id;            // a new stretch id
  // What the resident says: to standard error and the log (say), or to the
  // log alone (note); one line each, without the program's name.
  std::function<void(std::string_view)> say;
  std::function<void(std::string_view)> note;
  // The host program as every command line names it first (HostCli::bin):
  // each message body is fitted to one command line with it.
  std::string program;
  // The holdout's draws (entropy_draw); read only while a holdout is on.
  HoldoutDraw draw;
};

struct BindRefused {
  bool operator==(const BindRefused&) const = default;
};
struct BindRetry {
  // The host program could not be started; the bind failed or printed
  // nothing; or it worked but left the owner or the instance id unknown
  // (every send needs the one and is signed with the other, which the
  // program never makes up).
  enum class Why { NotStarted, Failed, NoOwner, NoId } why = Why::Failed;
  std::string detail{};  // of NotStarted: which program, and the system's reason
  bool operator==(const BindRetry&) const = default;
};
using BindOutcome = std::variant<BoundIdentity, BindRefused, BindRetry>;

// One bind-shell run. An empty or failed run, or one that leaves the owner
// or the id unknown, is to be retried (after the waits of RETRY_BACKOFF).
BindOutcome bind_once(const ResidentPorts& ports, const Options& options);

enum class Verdict { Continue, LinkRefused };

// Where the resident keeps what it keeps for its owner.
class Resident {
 public:
  // Loads the owner state, seeds the watermark, births the first board and
  // notes its start in the history; polls nothing yet. holdout_percent: the
  // owner's holdout (holdout.hpp), none when off.
  Resident(std::string link, BoundIdentity identity, OwnerFiles files, ResidentPorts ports,
           PollRest rest = {}, std::optional<unsigned> holdout_percent = std::nullopt);
  // The drain's ports call back into this resident.
  Resident(const Resident&) = delete;
  Resident& operator=(const Resident&) = delete;

  // One pass of the loop: the polls that are due, then the ping check. When
  // a ping is due, both polls run first so that a return to work or a code
  // already waiting at the host is honoured instead of pinged. A due ping
  // the holdout holds back is not sent, and pacing goes on as though it was.
  Verdict pass();
  // The wall-clock instant the next pass is due.
  std::uint64_t next_wake() const;
  // Before the process ends: tries once more a save that failed and is
  // still owed, and says what is lost when it fails.
  void save_owed();
  // The process ends: the history notes the stop, and what it still owes
  // (events a failing disk refused, a page to draw) gets one last try,
  // saying what is lost when that fails too.
  void stopped();

  // ---- For tests only: one run of each poll, and the state the loop holds. ----
  // Each poll reschedules itself by what its run brought.
  Verdict live_poll();
  Verdict relay_poll();
  const PacingMachine& machine() const { return machine_; }
  const StretchBoard& board() const { return board_; }
  const OwnerState& state() const { return state_; }
  const IoStats& stats() const { return stats_; }
  const Health& health() const { return health_; }
  const OwedSave& owed() const { return owed_; }
  const HistoryKeeper& history() const { return history_; }

 private:
  // What one poll of the host handed over, and whether the host said that
  // no instance holds the link token any more.
  struct Polled {
    std::string text;
    bool link_refused = false;
  };

  // Runs the host program once, counting the run for the health line.
  HostRun run_host(const std::vector<std::string>& args, OnStop on_stop = OnStop::Cut);
  // One poll of the host; the refusal may come on either stream.
  Polled poll_host(const std::vector<std::string>& args);
  void send(const std::vector<std::string>& flags, const std::string& body);
  // A message went out, or a ping would have but for the holdout: both
  // polls come within one quick interval.
  void listen_closely();
  // Whether the holdout holds back the ping that fell due.
  bool hold_back();
  // The page is drawn again when a wait on the owner begins (the agent's
  // `!!done!!` or the owner's pause, in an idle stretch that goes on).
  void watch_owner_wait();
  void save_state();
  // Counts a stretch that an edge ended and keeps it in the history.
  void stretch_ended(const EndedStretch& ended);
  HistoryPorts history_ports();
  // The history's and the page's writes, as the health line names them.
  std::vector<FileWrites> file_writes() const;

  std::string link_;
  StampGate stamp_gate_;
  BoundIdentity identity_;
  OwnerFiles files_;
  ResidentPorts ports_;
  DrainPorts drain_ports_;
  PacingMachine machine_;
  OwnerState state_;
  StretchBoard board_;
  LiveSource live_;
  IoStats stats_;
  Health health_;
  OwedSave owed_;
  HistoryKeeper history_;
  PollCadence live_cadence_;
  PollCadence relay_cadence_;
  std::optional<unsigned> holdout_percent_;
  bool draw_failed_ = false;    // said once
  bool owner_waiting_ = false;  // idle with pings paused, as last seen
};

// The whole process after the command line was read: stop requests, bind,
// loop. Returns the exit status.
int run_resident(const Options& options, PollRest rest = {},
                 std::optional<unsigned> holdout_percent = std::nullopt);

}  // namespace kelto

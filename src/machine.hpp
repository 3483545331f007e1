// machine: the pacing state machine that decides when the agent is nudged.
// Owns the countdown, the backoff curve, the latch, held delays, the code
// watermark, the application of agent-code batches and the status sentence.
// It reads no clock: every instant is passed in, as ms since the Unix epoch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "activity.hpp"
#include "time_units.hpp"

namespace kelto {

enum class Latch { Raised, Lowered };

struct Pause {
  bool operator==(const Pause&) const = default;
};
struct Delay {
  std::uint32_t minutes = 0;
  bool operator==(const Delay&) const = default;
};
// Steering from the owner's pause/delay verbs or the agent's done/wait codes.
using Steering = std::variant<Pause, Delay>;

struct Ping {
  std::uint64_t elapsed_ms = 0;  // from the start of the idle stretch to the firing poll
  bool operator==(const Ping&) const = default;
};

// An idle stretch that an edge ended: idle from `from_ms` until `to_ms`.
// `returned` when a return to work ended it; otherwise a newer idle edge
// showed that a return went unseen, and `to_ms` is that edge's instant.
struct EndedStretch {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
  bool returned = true;
  bool operator==(const EndedStretch&) const = default;
};

// A request to fold checkpoint `sub` of stretch `id` into the class `name`.
// Carried alike by the agent's classify code and the owner's classify verb.
struct Classify {
  std::string id;
  std::uint32_t sub = 0;
  std::string name;
  bool operator==(const Classify&) const = default;
};

// A steering code read from agent output (`!!done!!`, `!!wait=m!!`).
struct Steer {
  Steering steering;
  bool operator==(const Steer&) const = default;
};

// One code read from agent output.
using AgentCode = std::variant<Steer, Classify>;

// A code tagged with the seq of the output entry it was read from.
using SeqCode = std::pair<std::uint64_t, AgentCode>;

struct CodeOutcome {
  std::vector<Classify> folds;  // in application order
  bool wait_consumed = false;   // the winning steering code was a Delay
  bool operator==(const CodeOutcome&) const = default;
};

constexpr std::uint64_t BASE_MS = 60000;
constexpr std::array<std::uint64_t, 4> BACKOFF_MS = {60000, 120000, 300000, 900000};
constexpr unsigned LAST_STEP = 3;
constexpr std::uint32_t MIN_DELAY_MINUTES = 1;
constexpr std::uint32_t MAX_DELAY_MINUTES = 120;

// The minutes of a delay as the machine holds it: within MIN_DELAY_MINUTES
// and MAX_DELAY_MINUTES.
std::uint32_t clamp_delay_minutes(std::uint32_t minutes);

class PacingMachine {
 public:
  PacingMachine() = default;

  // Returns the idle stretch's duration for a busy edge that closes one.
  std::optional<std::uint64_t> on_edge(const ActivityEdge& edge);
  // As on_edge, and returns the stretch the edge ended: closed by a return
  // to work, or by a newer idle edge after a return that went unseen.
  std::optional<EndedStretch> take_edge(const ActivityEdge& edge);
  [[nodiscard]] std::optional<Ping> poll(std::uint64_t now);
  void apply(const Steering& steering, std::uint64_t now);

  std::optional<std::uint64_t> next_ping_at() const { return timer_; }
  unsigned backoff_step() const { return backoff_step_; }
  bool endpoint_idle() const { return endpoint_idle_; }
  std::optional<std::uint64_t> idle_since() const { return idle_since_; }
  // Lowered: pings are paused for the idle stretch (or, while busy, the next).
  Latch latch() const { return latch_; }

  std::string status_report(std::uint64_t now) const;

  // Applies a plain batch: the last Steer wins, every Classify is handed back.
  CodeOutcome apply_codes(const std::vector<AgentCode>& codes, std::uint64_t now);
  // The seq watermark of the codes acted on: seeding raises it to seq, never
  // lowers it.
  void seed_acted(std::optional<std::uint64_t> seq);
  std::optional<std::uint64_t> acted() const { return acted_; }

  // ---- For tests only: the program reads the status report and applies plain batches. ----
  std::optional<std::uint32_t> held_delay() const { return held_delay_; }
  bool delay_armed() const { return delay_armed_; }
  // Applies only codes whose seq is above the watermark, then raises it.
  // For codes read with the seq of their entry. The resident's one source
  // of codes is relayed agent output, applied as plain batches; it does
  // not feed the digest's seq-tagged codes, so its watermark stays where
  // the owner state seeded it.
  CodeOutcome apply_seq_codes(const std::vector<SeqCode>& codes, std::uint64_t now);

  bool operator==(const PacingMachine&) const = default;

 private:
  std::optional<std::uint64_t> timer_;
  std::optional<std::uint64_t> idle_since_;
  std::optional<std::uint64_t> acted_;
  std::optional<std::uint32_t> held_delay_;
  unsigned backoff_step_ = 0;
  Latch latch_ = Latch::Raised;
  bool endpoint_idle_ = false;
  bool delay_armed_ = false;
};

}  // namespace kelto

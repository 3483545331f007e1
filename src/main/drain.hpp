// drain: handles one relayed batch, the lines of one relay poll. Counts what
// it saw, feeds the agent's codes to the pacing machine as one batch, folds
// every classify with apply_classify, answers the owner's verbs and
// re-educates the agent once per batch with a session boundary. Runs no
// process itself: it reads the digest through a port and returns the
// messages to send and whether the owner state is to be saved.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board.hpp"
#include "classify.hpp"
#include "frame/grammar.hpp"
#include "frame/stamp.hpp"
#include "frame/verbs.hpp"
#include "history/history.hpp"
#include "machine.hpp"
#include "main/io_stats.hpp"
#include "state.hpp"

namespace kelto {

// What the drain reads from the world; every port must be set.
struct DrainPorts {
  // The owner's digest document, or none when it could not be obtained.
  std::function<std::optional<std::string>()> fetch_digest;
  // A fresh stretch id for the board a classify births.
  std::function<std::string()> fresh_id;
  // The resident's health line, which ends a status answer.
  std::function<std::string()> health_line;
};

// The live state a drain acts on; owned by the run loop.
struct DrainState {
  PacingMachine& machine;
  StretchBoard& board;
  OwnerState& state;
  IoStats& stats;
};

// What a batch left for the caller to do, in this order.
struct DrainOutcome {
  // The messages to the owner, whole, to send with answer_flags().
  std::vector<std::string> answers;
  // The owner state changed (a classify, a retire, the watermark): save it
  // once for the whole batch.
  bool state_changed = false;
  // What the owner's history keeps of the batch: each classify folded, each
  // pause or delay set, in the order they took effect.
  std::vector<HistoryEvent> events;
  bool operator==(const DrainOutcome&) const = default;
};

// Handles one batch at instant now: the lines of one relay poll.
[[nodiscard]] DrainOutcome drain(std::string_view batch, StampGate& gate, std::uint64_t now,
                                 DrainState live, const DrainPorts& ports);

}  // namespace kelto

// drain: handles one relayed batch, the lines of one relay poll. Counts what
// it saw, feeds the agent's codes to the pacing machine as one batch, folds
// every classify with apply_classify, answers the owner's verbs and
// re-educates the agent once per batch with a session boundary. Runs no process itself:
// it reads the digest through a port and returns the messages to send.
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
#include "machine.hpp"
#include "main/io_stats.hpp"
#include "state.hpp"

namespace kelto {

// Texts the drain sends to the owner besides the fixed ones of other modules.
std::string classify_confirmation(const Classify& request, const Classified& done);
std::string classify_refusal(std::string_view refusal);

// What the drain reads from the world; every port must be set.
struct DrainPorts {
  // The owner's digest document, or none when it could not be obtained.
  std::function<std::optional<std::string>()> fetch_digest;
  // A fresh stretch id for the board a classify births.
  std::function<std::string()> fresh_id;
};

// The live state a drain acts on; owned by the run loop.
struct DrainState {
  PacingMachine& machine;
  StretchBoard& board;
  OwnerState& state;
  IoStats& stats;
};

// One message to the owner, sent with answer_flags(). A status answer ends
// with the resident's health line, which the caller adds as it sends it.
struct Answer {
  std::string body;
  bool with_health = false;
  bool operator==(const Answer&) const = default;
};

// What a batch left for the caller to do.
struct DrainOutcome {
  std::vector<Answer> answers;  // to send, in this order
  // The registry changed (a classify or a retire): save the owner state once,
  // before the next host run.
  bool state_changed = false;
  bool operator==(const DrainOutcome&) const = default;
};

// Handles one batch at instant now: the lines of one relay poll.
[[nodiscard]] DrainOutcome drain(std::string_view batch, StampGate& gate, std::uint64_t now,
                                DrainState live, const DrainPorts& ports);

}  // namespace kelto

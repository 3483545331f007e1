// drain: handles one relayed batch, the lines of one relay poll. Counts what
// it saw, feeds the agent's codes to the pacing machine as one batch, passes
// every classify through the gate, answers the owner's verbs and re-educates
// the agent once per batch with a session boundary. Runs no process itself:
// the digest and every outgoing message go through the ports it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board.hpp"
#include "frame/grammar.hpp"
#include "frame/stamp.hpp"
#include "frame/verbs.hpp"
#include "machine.hpp"
#include "main/io_stats.hpp"
#include "state.hpp"

namespace kelto {

// Valid: a boundary frame under a valid stamp. Refused: a line that claims
// `type="boundary"` but failed its stamp or its syntax. A well-formed frame
// of another type is never a refused boundary, whatever text it carries.
enum class BoundaryVerdict { ValidBoundary, RefusedBoundary, NotBoundary };
// The verdict on a line already opened; line is the text relayed was opened from.
BoundaryVerdict boundary_verdict(std::string_view line, const RelayedLine& relayed);

// A fold that went through: the seconds folded and the new live board's id.
struct Classified {
  std::uint64_t secs = 0;
  std::string new_id;
  bool operator==(const Classified&) const = default;
};
// Classified, or the refusal text.
using ClassifyResult = std::variant<Classified, std::string>;

// Folds checkpoint `sub` of the live board into the class `name` and births a
// fresh board under `fresh_id` at now. A refusal changes nothing.
ClassifyResult apply_classify(StretchBoard& board, OwnerState& state, std::string_view id,
                              std::uint32_t sub, std::string_view name, std::uint64_t now,
                              const std::function<std::string()>& fresh_id);

// Texts the drain sends to the owner besides the fixed ones of other modules.
std::string classify_confirmation(const Classify& request, const Classified& done);
std::string classify_refusal(std::string_view refusal);

// How the drain reaches the world; every port must be set.
struct DrainPorts {
  // The owner's digest document, or none when it could not be obtained.
  std::function<std::optional<std::string>()> fetch_digest;
  // Sends one message to the owner with the given flags.
  std::function<void(const std::vector<std::string>& flags, const std::string& body)> send;
  // The line a status answer ends with, after the io line: the resident's
  // health.
  std::function<std::string()> health_line;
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

// What a batch left for the caller to do.
struct DrainResult {
  // The registry changed (a classify or a retire): save the owner state once,
  // before the next host run.
  bool state_changed = false;
  bool operator==(const DrainResult&) const = default;
};

// Handles one batch at instant now: the lines of one relay poll.
[[nodiscard]] DrainResult drain(std::string_view batch, StampGate& gate, std::uint64_t now,
                                DrainState live, const DrainPorts& ports);

}  // namespace kelto

// classify: the one way a classify, the agent's code or the owner's verb,
// folds a checkpoint of the live stretch board into a class of the owner's
// registry, and the fresh board that follows a fold. Refusals are texts for
// the caller to send. Instants are ms since the Unix epoch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "board.hpp"
#include "state.hpp"

namespace kelto {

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

}  // namespace kelto

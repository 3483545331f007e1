// owed_save: the changes to the owner state that no save has written yet.
// Decides when a failed save of them is tried again (RETRY_BACKOFF, so
// soon after a fault that passes and rarely under one that stays) and
// words what the resident says of it: once when saves start failing, once
// when one works again, and at exit what is lost. Makes no save itself.
// Pure: the caller passes every instant (wall-clock ms since the Unix
// epoch) and the local stamps shown for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backoff.hpp"

namespace kelto {

// The reason of a failed save as the owner reads it is cut to this many
// characters.
constexpr std::size_t SAVE_REASON_CHARS = 120;

// The first line of a save's failure, cut to SAVE_REASON_CHARS; "no reason
// given" when it has none.
std::string save_reason(std::string_view failure);

struct OwedSave {
  std::uint64_t changes = 0;                      // made in memory since the last save that worked
  std::optional<std::uint64_t> failing_since_ms;  // the first failed save; none while saves work
  std::string reason;                             // of the last failed save (save_reason)
  Backoff backoff = RETRY_BACKOFF;
  std::uint64_t retry_at_ms = 0;  // of the next try while saves fail

  // A change to the owner state, made in memory; a save is owed until one
  // works.
  void changed() { ++changes; }
  // A save tried at now worked (failure none) or failed for the reason
  // given. A failure schedules the next try. Returns what to say: the
  // reason when saves start failing, and when they work again since when
  // they had failed; none at every other save.
  std::optional<std::string> saved(std::uint64_t now, std::optional<std::string_view> failure,
                                   const std::function<std::string(std::uint64_t)>& stamp);
  // When the failed save of owed changes is tried again; none while
  // nothing is owed or saves work.
  std::optional<std::uint64_t> retry_at() const;
  // What a process that ends now leaves unsaved, in words; none when
  // nothing is owed.
  std::optional<std::string> lost_at_exit() const;

  bool operator==(const OwedSave&) const = default;
};

}  // namespace kelto

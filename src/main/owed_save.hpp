// owed_save: the changes to the owner state that no save has written yet,
// and the tries of the save that keeps them (retry.hpp): when a failed
// save is tried again (RETRY_BACKOFF, so soon after a fault that passes
// and rarely under one that stays) and what the resident says of it: once
// when saves start failing, once when one works again, and at exit what
// is lost. Makes no save itself. Pure: the caller passes every instant
// (wall-clock ms since the Unix epoch) and the local stamps shown for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/retry.hpp"

namespace kelto {

struct OwedSave {
  std::uint64_t changes = 0;  // made in memory since the last save that worked
  Retry saves{{"", "state saved again"}};

  // A change to the owner state, made in memory; a save is owed until one
  // works.
  void changed() { ++changes; }
  // A save tried at now worked (failure none) or failed for the reason
  // given. A failure schedules the next try. Returns what to say: the
  // reason when saves start failing, and when they work again since when
  // they had failed; none at every other save.
  std::optional<std::string> saved(std::uint64_t now, std::optional<std::string_view> failure,
                                   const Stamp& stamp);
  // When the failed save of owed changes is tried again; none while
  // nothing is owed or saves work.
  std::optional<std::uint64_t> retry_at() const;
  // What waits for a save that works, "2 changes unsaved"; none while
  // nothing does.
  std::optional<std::string> unsaved() const;
  // What a process that ends now leaves unsaved, in words; none when
  // nothing is owed.
  std::optional<std::string> lost_at_exit() const;

  bool operator==(const OwedSave&) const = default;
};

}  // namespace kelto

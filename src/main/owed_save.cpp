#include "main/owed_save.hpp"

#include <fmt/format.h>

namespace kelto {

std::optional<std::string> OwedSave::saved(std::uint64_t now,
                                           std::optional<std::string_view> failure,
                                           const Stamp& stamp) {
  if (!failure) changes = 0;
  return saves.tried(now, failure, stamp);
}

std::optional<std::uint64_t> OwedSave::retry_at() const {
  if (changes == 0) return std::nullopt;
  return saves.retry_at();
}

std::optional<std::string> OwedSave::unsaved() const {
  if (!retry_at()) return std::nullopt;
  return counted(changes, "change") + " unsaved";
}

std::optional<std::string> OwedSave::lost_at_exit() const {
  if (changes == 0) return std::nullopt;
  return saves.unkept(counted(changes, "change") + " to the owner state unsaved");
}

}  // namespace kelto

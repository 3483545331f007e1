/*
 * Converts between instants and local calendar time in whole seconds, rereading the zone before
 * each conversion.
 */
#include <ctime>

#include "platform/clock_native.hpp"

namespace kelto {

std::optional<std::tm> local_calendar(std::uint64_t ms) {
  ::tzset();
  const auto secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (::localtime_r(&secs, &local) == nullptr) return std::nullopt;
  return local;
}

std::optional<std::uint64_t> local_instant(std::tm local) {
  ::tzset();
  // The flag copied from another hour may be wrong at midnight on a change day, so mktime decides.
  local.tm_isdst = -1;
  const std::time_t secs = ::mktime(&local);
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs) * 1000;
}

}  // namespace kelto

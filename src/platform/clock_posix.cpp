/*
 * Rereads TZ on every call, which localtime_r alone need not do, then converts whole seconds: 1999
 * ms counts as second 1.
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

}  // namespace kelto

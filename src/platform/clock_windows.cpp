#include <time.h>

#include <ctime>

#include "platform/clock_native.hpp"

namespace kelto {

// The C runtime reads TZ as POSIX does ("UTC0", "XYZ-2"); without it, the
// system's time zone.
std::optional<std::tm> local_calendar(std::uint64_t ms) {
  ::_tzset();
  const auto secs = static_cast<__time64_t>(ms / 1000);
  std::tm local{};
  if (::_localtime64_s(&local, &secs) != 0) return std::nullopt;
  return local;
}

}  // namespace kelto

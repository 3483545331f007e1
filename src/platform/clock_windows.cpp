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

std::optional<std::uint64_t> local_instant(std::tm local) {
  ::_tzset();
  local.tm_isdst = -1;
  const __time64_t secs = ::_mktime64(&local);
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs) * 1000;
}

}  // namespace kelto

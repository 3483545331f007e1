#include <time.h>

#include <ctime>

#include "platform/clock.hpp"

namespace kelto {

// The C runtime reads TZ as POSIX does ("UTC0", "XYZ-2"); without it, the
// system's time zone.
std::string local_stamp(std::uint64_t ms) {
  ::_tzset();
  const auto secs = static_cast<__time64_t>(ms / 1000);
  std::tm local{};
  if (::_localtime64_s(&local, &secs) != 0) return "";
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%H:%M %Y-%m-%d", &local);
  return std::string(text, n);
}

}  // namespace kelto

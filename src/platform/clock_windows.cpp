#include <time.h>

#include <ctime>

#include "platform/clock.hpp"

namespace kelto {

namespace {

// The C runtime reads TZ as POSIX does ("UTC0", "XYZ-2"); without it, the
// system's time zone.
std::string local_text(std::uint64_t ms, const char* format) {
  ::_tzset();
  const auto secs = static_cast<__time64_t>(ms / 1000);
  std::tm local{};
  if (::_localtime64_s(&local, &secs) != 0) return "";
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace

std::string local_stamp(std::uint64_t ms) { return local_text(ms, "%H:%M %Y-%m-%d"); }

std::string local_date_time(std::uint64_t ms) { return local_text(ms, "%Y-%m-%d %H:%M:%S"); }

}  // namespace kelto

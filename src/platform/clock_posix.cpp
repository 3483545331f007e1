#include <ctime>

#include "platform/clock.hpp"

namespace kelto {

std::string local_stamp(std::uint64_t ms) {
  ::tzset();
  const auto secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (::localtime_r(&secs, &local) == nullptr) return "";
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%H:%M %Y-%m-%d", &local);
  return std::string(text, n);
}

}  // namespace kelto

/*
 * Reads the system clock as a count since the epoch and turns such ms counts into local text. Both
 * stamp functions hand their format to one helper, which gets the calendar fields from
 * local_calendar.
 */
#include "platform/clock.hpp"

#include <chrono>
#include <ctime>

#include "platform/clock_native.hpp"

namespace kelto {

namespace {

std::string local_text(std::uint64_t ms, const char* format) {
  const auto local = local_calendar(ms);
  if (!local) return "";
  char text[64];
  // strftime returns 0 when the result does not fit, so a format too long for the buffer gives an
  // empty string.
  const std::size_t n = std::strftime(text, sizeof text, format, &*local);
  return std::string(text, n);
}

}  // namespace

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // Cast as it is, a negative count would wrap to a huge instant.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t now_ns() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string local_stamp(std::uint64_t ms) { return local_text(ms, "%H:%M %Y-%m-%d"); }

std::string local_date_time(std::uint64_t ms) { return local_text(ms, "%Y-%m-%d %H:%M:%S"); }

}  // namespace kelto

/*
 * Reads the system clock and turns millisecond instants into text, dropping the fraction of a
 * second in each form.
 */
#include "clock.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace hoxsim {

std::uint64_t now_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock set before 1970 gives 0 rather than wrapping to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string local_clock(std::uint64_t ms) {
  const auto t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

std::string iso_utc(std::uint64_t ms) {
  const auto t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string offset_text(std::uint64_t from_ms, std::uint64_t at_ms) {
  // Compared before subtracting, since an unsigned difference below zero would wrap.
  const std::uint64_t s = at_ms >= from_ms ? (at_ms - from_ms) / 1000 : 0;
  // 3725000 ms apart is 3725 s, written +1:02:05; 65 s is +1:05.
  if (s >= 3600) return fmt::format("+{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("+{}:{:02}", s / 60, s % 60);
}

}  // namespace hoxsim

#include "clock.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace hoxsim {

std::uint64_t now_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock set before 1970 gives 0 rather than wrapping to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

// The instant ms in the strftime format, in local time or in UTC.
std::string formatted(std::uint64_t ms, const char* format, bool local) {
  const auto t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (local) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

std::string local_clock(std::uint64_t ms) { return formatted(ms, "%H:%M:%S", true); }

std::string iso_utc(std::uint64_t ms) { return formatted(ms, "%Y-%m-%dT%H:%M:%SZ", false); }

std::string offset_text(std::uint64_t from_ms, std::uint64_t at_ms) {
  // Compared before subtracting, since an unsigned difference below zero would wrap.
  const std::uint64_t s = at_ms >= from_ms ? (at_ms - from_ms) / 1000 : 0;
  // 3725000 ms apart is 3725 s, written +1:02:05; 65 s is +1:05.
  if (s >= 3600) return fmt::format("+{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("+{}:{:02}", s / 60, s % 60);
}

bool wait_until(const std::function<bool()>& done, std::uint64_t limit_ms, std::uint64_t every_ms) {
  const std::uint64_t deadline = now_ms() + limit_ms;
  while (!done()) {
    if (now_ms() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
  }
  return true;
}

}  // namespace hoxsim

/*
 * Reads the system clock and turns instants into local text or local day bounds. Text takes one
 * step through local_calendar and strftime. A day takes the calendar time back to instants through
 * local_instant, once for each of its two midnights, and falls back to UTC when a conversion fails
 * or the bounds miss the instant.
 */
#include "platform/clock.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "platform/clock_native.hpp"
#include "time_units.hpp"

namespace kelto {

namespace {

std::string local_text(std::uint64_t ms, const char* format) {
  const auto local = local_calendar(ms);
  if (!local) return "";
  char text[64];
  // strftime returns the length written, or 0 when the text does not fit, so a failure gives an
  // empty string.
  const std::size_t n = std::strftime(text, sizeof text, format, &*local);
  return std::string(text, n);
}

std::string day_text(const std::tm& day) {
  char text[16];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return std::string(text, n);
}

// Counts whole days since the epoch, with no zone involved: 90,000,000 ms is day 1, so 1970-01-02,
// weekday 5, from 86,400,000 to 172,800,000.
LocalDay utc_day(std::uint64_t ms) {
  const std::chrono::sys_days days{std::chrono::days{static_cast<std::int64_t>(ms / DAY_MS)}};
  const std::chrono::year_month_day date{days};
  const std::string text =
      fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  const std::uint64_t start = ms - ms % DAY_MS;
  return LocalDay{text, std::chrono::weekday{days}.c_encoding(), start, start + DAY_MS};
}

}  // namespace

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t now_ns() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string local_stamp(std::uint64_t ms) { return local_text(ms, "%H:%M %Y-%m-%d"); }

std::string local_date_time(std::uint64_t ms) { return local_text(ms, "%Y-%m-%d %H:%M:%S"); }

LocalDay local_day(std::uint64_t ms) {
  const auto local = local_calendar(ms);
  if (!local) return utc_day(ms);
  std::tm midnight = *local;
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  std::tm next = midnight;
  // May give 32 July, which local_instant reads as 1 August; adding DAY_MS to the start instead
  // would miss midnight on a 23- or 25-hour day.
  ++next.tm_mday;
  const auto start = local_instant(midnight);
  const auto end = local_instant(next);
  // Where a zone skips midnight itself, mktime may land either side of it:
  // the day still holds the instant.
  if (!start || !end || *start > ms || *end <= ms) return utc_day(ms);
  return LocalDay{day_text(*local), static_cast<unsigned>(local->tm_wday), *start, *end};
}

}  // namespace kelto

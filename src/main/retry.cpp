#include "main/retry.hpp"

#include <fmt/format.h>

#include <limits>

#include "text.hpp"

namespace kelto {

std::string failure_reason(std::string_view failure) {
  std::string reason = first_line_cut(failure, FAILURE_REASON_CHARS);
  if (reason.empty()) reason = "no reason given";
  return reason;
}

std::optional<std::string> Retry::tried(std::uint64_t now, std::optional<std::string_view> failure,
                                        const Stamp& stamp) {
  ++tries;
  const std::optional<std::uint64_t> was_failing_since = failing_since_ms;
  if (!failure) {
    failing_since_ms.reset();
    backoff.reset();
    if (!was_failing_since) return std::nullopt;
    return fmt::format("{}, after failing since {}", words.again, stamp(*was_failing_since));
  }
  ++failures;
  last_failure_ms = now;
  reason = failure_reason(*failure);
  retry_at_ms = now + backoff.next();
  // Said once: a fault stays for a while, and each try would say it again.
  if (was_failing_since) return std::nullopt;
  failing_since_ms = now;
  // The whole first line: a long path must not cost the system's reason.
  std::string line = first_line_cut(*failure, std::numeric_limits<std::size_t>::max());
  if (line.empty()) line = reason;
  if (words.failing.empty()) return line;
  return fmt::format("{}: {}", words.failing, line);
}

std::optional<std::uint64_t> Retry::retry_at() const {
  if (!failing()) return std::nullopt;
  return retry_at_ms;
}

std::string Retry::unkept(std::string_view what) const {
  return fmt::format("exiting with {}: {}", what, reason.empty() ? "no reason given" : reason);
}

std::string counted(std::uint64_t count, std::string_view noun) {
  return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

}  // namespace kelto

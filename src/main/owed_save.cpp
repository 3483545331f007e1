#include "main/owed_save.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace kelto {

std::string save_reason(std::string_view failure) {
  std::string reason = first_line_cut(failure, SAVE_REASON_CHARS);
  if (reason.empty()) reason = "no reason given";
  return reason;
}

std::optional<std::string> OwedSave::saved(std::uint64_t now,
                                           std::optional<std::string_view> failure,
                                           const std::function<std::string(std::uint64_t)>& stamp) {
  const std::optional<std::uint64_t> was_failing_since = failing_since_ms;
  if (!failure) {
    *this = OwedSave{};
    if (!was_failing_since) return std::nullopt;
    return fmt::format("state saved again, after failing since {}", stamp(*was_failing_since));
  }
  reason = save_reason(*failure);
  retry_at_ms = now + backoff.next();
  if (was_failing_since) return std::nullopt;
  failing_since_ms = now;
  return std::string(*failure);
}

std::optional<std::uint64_t> OwedSave::retry_at() const {
  if (changes == 0 || !failing_since_ms) return std::nullopt;
  return retry_at_ms;
}

std::optional<std::string> OwedSave::lost_at_exit() const {
  if (changes == 0) return std::nullopt;
  return fmt::format("exiting with {} change{} to the owner state unsaved: {}", changes,
                     changes == 1 ? "" : "s", reason);
}

}  // namespace kelto

#include "main/cadence.hpp"

#include <algorithm>
#include <charconv>

namespace kelto {

RestChoice choose_poll_rest(std::optional<std::string_view> override_ms) {
  RestChoice choice;
  if (!override_ms) return choice;
  std::uint64_t rest_ms = 0;
  const char* const end = override_ms->data() + override_ms->size();
  const auto [stop, error] = std::from_chars(override_ms->data(), end, rest_ms);
  if (override_ms->empty() || error != std::errc() || stop != end || rest_ms < POLL_REST_MIN_MS ||
      rest_ms > POLL_REST_MAX_MS) {
    choice.invalid = true;
    return choice;
  }
  choice.rest = PollRest{rest_ms, rest_ms};
  return choice;
}

void PollCadence::ran(std::uint64_t now, bool brought) {
  if (brought) interval.reset();
  next_at = now + interval.next();
}

void PollCadence::quicken(std::uint64_t now) {
  interval.reset();
  next_at = std::min(next_at, now + interval.next());
}

}  // namespace kelto

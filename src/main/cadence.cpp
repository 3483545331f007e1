#include "main/cadence.hpp"

#include <algorithm>

#include "text.hpp"

namespace kelto {

RestChoice choose_poll_rest(std::optional<std::string_view> override_ms) {
  RestChoice choice;
  if (!override_ms) return choice;
  const auto rest_ms = parse_digits(*override_ms, POLL_REST_MAX_MS);
  if (!rest_ms || *rest_ms < POLL_REST_MIN_MS) {
    choice.invalid = true;
    return choice;
  }
  choice.rest = PollRest{*rest_ms, *rest_ms};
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

/*
 * Turns an override text into the two rest intervals, and moves a poll's next instant after a run
 * or an outside event.
 */
#include "main/cadence.hpp"

#include <algorithm>

#include "text.hpp"

namespace kelto {

RestChoice choose_poll_rest(std::optional<std::string_view> override_ms) {
  const NumberSetting rest_ms =
      read_number_setting(override_ms, POLL_REST_MIN_MS, POLL_REST_MAX_MS);
  RestChoice choice;
  choice.invalid = rest_ms.invalid;
  if (rest_ms.value) choice.rest = PollRest{*rest_ms.value, *rest_ms.value};
  return choice;
}

void PollCadence::ran(std::uint64_t now, bool brought) {
  if (brought) interval.reset();
  next_at = now + interval.next();
}

void PollCadence::quicken(std::uint64_t now) {
  interval.reset();
  // The minimum keeps a run that is already due sooner from being put off.
  next_at = std::min(next_at, now + interval.next());
}

}  // namespace kelto

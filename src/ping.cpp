/*
 * Fills a fixed nudge text with the prefix, the humanized idle time and the caller's stamp.
 */
#include "ping.hpp"

#include <fmt/format.h>

#include "duration.hpp"
#include "prefix.hpp"

namespace kelto {

std::string ping_body(std::uint64_t elapsed_ms, std::string_view stamp) {
  // The three placeholders take their arguments in order; a literal brace added to this text must
  // be doubled, or fmt reads it as a field.
  return fmt::format(
      "{} — idle ~{} (as of {}, local tz). Proceed to check on any ongoing tasks or "
      "fellow agents whose work you're waiting on. If you're blocked on a human, emit `!!done!!` "
      "to stop these nudges for this idle stretch — going back to work re-arms them, so re-emit "
      "it if you are still blocked. If you're waiting on a peer or a task with an ETA, emit "
      "`!!wait=m!!`.",
      KELTO_PREFIX, humanize(elapsed_ms), stamp);
}

}  // namespace kelto

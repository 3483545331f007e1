// ping_steps: what the pings of one idle stretch did, step by step, for the
// figures: the step of each ping from the backoff step it armed; and, once
// the stretch has ended, whether work resumed within the reward window
// after each ping, and the returns and the idle time at risk in the windows
// just before and after each ping (the baseline). Leaves the days and the
// rest of the figures to figures. Pure; instants are ms since the Unix
// epoch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "history/figures.hpp"

namespace kelto {

// A ping sent, or held back by the holdout, in a stretch.
struct StretchPing {
  std::uint64_t at_ms = 0;
  unsigned armed = 0;  // the backoff step it armed next
  PingStep step = PingStep::First;
  bool held = false;
};

// The step of a ping from the step it armed and the one the ping before it
// in the stretch armed (none for the first).
PingStep step_of(unsigned armed, std::optional<unsigned> previous);

// Where the counts of a ping's step go: those of the day that holds `at`;
// none for a day the figures do not cover.
using StepCountsAt = std::function<StepCounts*(std::uint64_t at, PingStep step)>;

// An idle stretch that ended: from `from_ms` until `to_ms`, a return to
// work or a newer idle edge ending it; `steered_ms`, the first pause or
// delay that steered it, set in it or before it began.
struct SeenStretch {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
  std::optional<std::uint64_t> steered_ms;
};

// Counts each ping of the stretch (in order, within it) under its step:
// sent or held back, and whether work resumed within the reward window.
void count_returns(const SeenStretch& stretch, std::span<const StretchPing> pings,
                   const StepCountsAt& counts_at);
// Counts the stretch's windows of the baseline: while it follows the
// backoff's schedule, each ping (or the instant it would have come, had the
// stretch not ended first) splits the earlier window, where the stretch is
// at risk of returning with no ping, from the reward window after a sent
// ping. A stretch counts from the start of the earlier window until it
// ends, or until a pause or a delay steers it; one steered by then counts
// for none.
void count_baseline(const SeenStretch& stretch, std::span<const StretchPing> pings,
                    const StepCountsAt& counts_at);

}  // namespace kelto

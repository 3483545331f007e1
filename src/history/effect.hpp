// effect: whether the pings help, worked out from the counts the figures
// keep (figures.hpp): per backoff step and for all pings, the share of
// pings followed by a return to work within the reward window, with its
// Wilson score interval; the lift, the rate of returns per minute of idle
// time at risk in the reward window after each ping over that in the
// window just before it, with a 95 % interval; and, with a holdout, the
// share after a sent ping less the share after a held-back one, in
// points, with Newcombe's hybrid score interval. Each says "too few to
// tell" (no estimate) under a stated minimum count. Leaves the counting to
// figures and the words to effect_words. Pure; durations are ms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "history/figures.hpp"

namespace kelto {

// The lift needs this many pings sent and this many returns in the two
// windows together: fewer leave an interval too wide to say anything, and
// the interval's coverage holds from there (scripts/calibrate).
constexpr std::uint64_t MIN_LIFT_PINGS = 20;
constexpr std::uint64_t MIN_LIFT_RETURNS = 10;
// The holdout's comparison needs this many pings sent and as many held
// back.
constexpr std::uint64_t MIN_HOLDOUT_PINGS = 10;

// A figure and its 95 % interval.
struct Estimate {
  double value = 0;
  double low = 0;
  double high = 0;  // infinity: no upper bound
  bool operator==(const Estimate&) const = default;
};

// The baseline of some pings: the returns and the idle time at risk in the
// windows just before them and just after them.
struct LiftFigure {
  std::uint64_t pings = 0;  // sent
  std::uint64_t before_returns = 0;
  std::uint64_t before_ms = 0;
  std::uint64_t after_returns = 0;
  std::uint64_t after_ms = 0;
  // The rate after over the rate before; none: too few to tell.
  std::optional<Estimate> ratio;
  bool operator==(const LiftFigure&) const = default;
};

// The holdout's comparison of some pings: the pings sent and held back,
// and of each the ones followed by a return within the reward window.
struct HoldoutFigure {
  std::uint64_t sent = 0;
  std::uint64_t sent_returned = 0;
  std::uint64_t held = 0;
  std::uint64_t held_returned = 0;
  // The share after a sent ping less the share after a held-back one, in
  // points (-100 to 100); none: too few to tell.
  std::optional<Estimate> difference_points;
  bool operator==(const HoldoutFigure&) const = default;
};

// What the pings of one step did, or of all of them (step none).
struct StepEffect {
  std::optional<PingStep> step;
  std::uint64_t pings = 0;  // sent, with the reward window seen
  std::uint64_t returned = 0;
  std::optional<std::uint64_t> median_return_ms;  // of those returns
  // returned / pings, 0 to 1; none without pings.
  std::optional<Estimate> share;
  // None for the pings that end a delay: no window before them follows
  // the schedule of an unsteered stretch.
  std::optional<LiftFigure> lift;
  HoldoutFigure holdout;
  bool operator==(const StepEffect&) const = default;
};

struct Effect {
  std::array<StepEffect, PING_STEPS> steps;  // in PingStep's order
  // All pings: the lift across the steps that have one (Mantel-Haenszel,
  // each step a stratum), the holdout's comparison pooled.
  StepEffect all;
  bool operator==(const Effect&) const = default;
};

Effect effect_of(const Totals& totals);

// What the figures say, for the sentence that answers whether pings help.
enum class Finding {
  TooFew,   // neither comparison has enough to tell
  Helps,    // its interval lies above no effect
  NoSign,   // its interval holds no effect (or, for the lift, lies below it)
  Hinders,  // the holdout's interval lies below no effect
};
struct Answer {
  Finding finding = Finding::TooFew;
  bool randomized = false;  // the holdout's comparison, not the lift, says so
  // The steps, with enough pings to tell, whose comparison shows no sign of
  // helping while all pings do.
  std::vector<PingStep> silent_steps;
  bool operator==(const Answer&) const = default;
};
// The randomized comparison leads when it has enough; else the lift. A
// lift below 1 is no sign of harm: the comparison leans against the ping.
Answer answer(const Effect& effect);

// ---- The statistics, each at 95 %.
// Wilson's score interval for `count` successes of `of` (of > 0).
Estimate wilson(std::uint64_t count, std::uint64_t of);
// The ratio of two rates of events over time at risk, a after b, by the
// Wilson interval of the share of the events that fell after, given their
// number; it holds at small counts and at zero. None without events or
// time on either side.
std::optional<Estimate> rate_ratio(std::uint64_t a_events, std::uint64_t a_ms,
                                   std::uint64_t b_events, std::uint64_t b_ms);
// The Mantel-Haenszel ratio of rates over strata, with the Greenland and
// Robins interval of its log; with no event on one side in every stratum,
// the rate ratio of the strata pooled. None as for rate_ratio.
struct RateStratum {
  std::uint64_t a_events = 0;
  std::uint64_t a_ms = 0;
  std::uint64_t b_events = 0;
  std::uint64_t b_ms = 0;
};
std::optional<Estimate> pooled_rate_ratio(std::span<const RateStratum> strata);
// Newcombe's hybrid score interval for the difference of two shares,
// a_count / a_of less b_count / b_of, in points (both "of" above 0).
Estimate share_difference_points(std::uint64_t a_count, std::uint64_t a_of, std::uint64_t b_count,
                                 std::uint64_t b_of);

}  // namespace kelto

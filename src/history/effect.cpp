/*
 * Estimates from counts of pings and returns whether pings bring returns, with 95 % intervals.
 * effect_of works out each step's share returned, its difference from the held pings and its lift
 * (the return rate after against before), then the same over all steps. answer reads only that
 * finished Effect: it goes by the held-ping difference when there is one, else by the lift. An
 * estimate left empty means too little data, not an effect of zero.
 */
#include "history/effect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelto {

namespace {

// The normal quantile of 97.5 %: a two-sided 95 % interval.
constexpr double Z = 1.959963984540054;
// Stands for a ratio with nothing to divide by, so the value and the upper bound of an Estimate
// may be infinite.
constexpr double NO_BOUND = std::numeric_limits<double>::infinity();

double as_double(std::uint64_t value) { return static_cast<double>(value); }

// The odds of a share, scaled: the rate ratio a share of the events
// stands for, given the time at risk on either side.
double share_to_ratio(double share, double a_ms, double b_ms) {
  // A share of 1 would divide by zero. Otherwise, with equal times a share of 0.75 gives a ratio
  // of 3, and with twice the time on side a it gives 1.5.
  if (share >= 1) return NO_BOUND;
  return share / (1 - share) * b_ms / a_ms;
}

LiftFigure lift_counts(const StepCounts& counts) {
  return {counts.pings,         counts.before_returns, counts.before_ms,
          counts.after_returns, counts.after_ms,       std::nullopt};
}

// The returns of both sides are summed, so one side may have none.
bool enough_for_lift(const LiftFigure& lift) {
  return lift.pings >= MIN_LIFT_PINGS &&
         lift.before_returns + lift.after_returns >= MIN_LIFT_RETURNS;
}

HoldoutFigure holdout_of(const StepCounts& counts) {
  HoldoutFigure holdout{counts.pings, counts.returned, counts.held, counts.held_returned,
                        std::nullopt};
  // Both groups must reach the minimum; below it the counts are still reported, without a
  // difference.
  if (holdout.sent >= MIN_HOLDOUT_PINGS && holdout.held >= MIN_HOLDOUT_PINGS) {
    holdout.difference_points = share_difference_points(holdout.sent_returned, holdout.sent,
                                                        holdout.held_returned, holdout.held);
  }
  return holdout;
}

// What the counts of some pings come to, all but the lift.
StepEffect shares_of(std::optional<PingStep> step, const StepCounts& counts) {
  StepEffect effect;
  effect.step = step;
  effect.pings = counts.pings;
  effect.returned = counts.returned;
  effect.median_return_ms = median_of(counts.return_ms);
  // wilson divides by the number of pings, so with none the share stays empty.
  if (counts.pings > 0) effect.share = wilson(counts.returned, counts.pings);
  effect.holdout = holdout_of(counts);
  return effect;
}

// No effect is 0 for a difference and 1 for a ratio. A step without an estimate gives false, so
// too little data does not make a step silent.
bool holds_no_effect(const StepEffect& step, bool randomized) {
  if (randomized) {
    return step.holdout.difference_points && step.holdout.difference_points->low <= 0;
  }
  return step.lift && step.lift->ratio && step.lift->ratio->low <= 1;
}

}  // namespace

// The Wilson score interval; `of` must be above 0 and count at most `of`. It is centred nearer to
// one half than the plain share: 5 of 10 gives about 0.24 to 0.76, and 0 of 10 gives 0 to about
// 0.28.
Estimate wilson(std::uint64_t count, std::uint64_t of) {
  const double n = as_double(of);
  const double p = as_double(count) / n;
  const double z2 = Z * Z;
  const double scale = 1 + z2 / n;
  const double centre = (p + z2 / (2 * n)) / scale;
  const double half = Z * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / scale;
  // At 0 and at all, the bounds are exact: no rounding past them.
  const double low = count == 0 ? 0 : std::max(0.0, centre - half);
  const double high = count == of ? 1 : std::min(1.0, centre + half);
  return {p, low, high};
}

std::optional<Estimate> rate_ratio(std::uint64_t a_events, std::uint64_t a_ms,
                                   std::uint64_t b_events, std::uint64_t b_ms) {
  if (a_events + b_events == 0 || a_ms == 0 || b_ms == 0) return std::nullopt;
  // Given the number of events, the share that fell after is binomial,
  // and each of its bounds stands for a bound of the ratio.
  const Estimate share = wilson(a_events, a_events + b_events);
  const double a = as_double(a_ms);
  const double b = as_double(b_ms);
  const double value =
      b_events == 0 ? NO_BOUND : (as_double(a_events) / a) / (as_double(b_events) / b);
  return Estimate{value, share_to_ratio(share.low, a, b),
                  b_events == 0 ? NO_BOUND : share_to_ratio(share.high, a, b)};
}

// The Mantel-Haenszel rate ratio: a is compared with b inside each stratum, so strata with
// different base rates do not distort it. With 6 events in 100 ms against 2 in 100, and 2 in 100
// against 4 in 300, r is 3 + 1.5 and s is 1 + 1, giving 2.25, where the plain sums would give
// about 2.67.
std::optional<Estimate> pooled_rate_ratio(std::span<const RateStratum> strata) {
  double r = 0, s = 0, v = 0;
  RateStratum crude;
  for (const RateStratum& stratum : strata) {
    crude.a_events += stratum.a_events;
    crude.a_ms += stratum.a_ms;
    crude.b_events += stratum.b_events;
    crude.b_ms += stratum.b_ms;
    const double a_t = as_double(stratum.a_ms);
    const double b_t = as_double(stratum.b_ms);
    const double t = a_t + b_t;
    if (t == 0) continue;
    r += as_double(stratum.a_events) * b_t / t;
    s += as_double(stratum.b_events) * a_t / t;
    v += a_t * b_t * as_double(stratum.a_events + stratum.b_events) / (t * t);
  }
  // The logarithmic interval below needs both sums above zero; otherwise the plain totals decide,
  // and they may give none.
  if (r == 0 || s == 0) {
    return rate_ratio(crude.a_events, crude.a_ms, crude.b_events, crude.b_ms);
  }
  const double ratio = r / s;
  // The spread is on the log scale, so the bounds divide and multiply the ratio by one factor and
  // the lower stays above zero.
  const double spread = Z * std::sqrt(v / (r * s));
  return Estimate{ratio, ratio * std::exp(-spread), ratio * std::exp(spread)};
}

Estimate share_difference_points(std::uint64_t a_count, std::uint64_t a_of, std::uint64_t b_count,
                                 std::uint64_t b_of) {
  const Estimate a = wilson(a_count, a_of);
  const Estimate b = wilson(b_count, b_of);
  const double difference = a.value - b.value;
  // Newcombe's method: the difference is lowest with a at its low and b at its high, so those two
  // distances combine here and the opposite two in above.
  const double below = std::hypot(a.value - a.low, b.high - b.value);
  const double above = std::hypot(a.high - a.value, b.value - b.low);
  return {100 * difference, 100 * std::max(-1.0, difference - below),
          100 * std::min(1.0, difference + above)};
}

Effect effect_of(const Totals& totals) {
  Effect effect;
  StepCounts all;
  LiftFigure all_lift;
  std::vector<RateStratum> strata;
  for (std::size_t i = 0; i < PING_STEPS; ++i) {
    const auto step = static_cast<PingStep>(i);
    const StepCounts& counts = totals.steps[i];
    all.add(counts);
    StepEffect& shown = effect.steps[i];
    shown = shares_of(step, counts);
    // Pings of this step count in the shares and the held comparison but get no lift, so the
    // lift's ping total can be smaller than that of all.
    if (step == PingStep::AfterDelay) continue;
    LiftFigure lift = lift_counts(counts);
    if (enough_for_lift(lift)) {
      lift.ratio =
          rate_ratio(lift.after_returns, lift.after_ms, lift.before_returns, lift.before_ms);
    }
    shown.lift = lift;
    all_lift.pings += lift.pings;
    all_lift.before_returns += lift.before_returns;
    all_lift.before_ms += lift.before_ms;
    all_lift.after_returns += lift.after_returns;
    all_lift.after_ms += lift.after_ms;
    // Added even when the step is too small for a ratio of its own, since the pooled minimum is
    // tested on the totals.
    strata.push_back({lift.after_returns, lift.after_ms, lift.before_returns, lift.before_ms});
  }
  effect.all = shares_of(std::nullopt, all);
  if (enough_for_lift(all_lift)) all_lift.ratio = pooled_rate_ratio(strata);
  effect.all.lift = all_lift;
  return effect;
}

Answer answer(const Effect& effect) {
  Answer said;
  const auto& difference = effect.all.holdout.difference_points;
  const auto& lift = effect.all.lift;
  if (difference) {
    said.randomized = true;
    said.finding = difference->low > 0    ? Finding::Helps
                   : difference->high < 0 ? Finding::Hinders
                                          : Finding::NoSign;
  } else if (lift && lift->ratio) {
    // Unlike the held comparison, the lift does not yield Hinders: an interval wholly below 1 is
    // NoSign too.
    said.finding = lift->ratio->low > 1 ? Finding::Helps : Finding::NoSign;
  } else {
    return said;
  }
  // Silent steps are listed only beside an overall Helps, and by the same kind of evidence that
  // gave it.
  if (said.finding != Finding::Helps) return said;
  for (const StepEffect& step : effect.steps) {
    if (holds_no_effect(step, said.randomized)) said.silent_steps.push_back(*step.step);
  }
  return said;
}

}  // namespace kelto

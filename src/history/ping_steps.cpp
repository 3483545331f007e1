#include "history/ping_steps.hpp"

#include <algorithm>

#include "machine.hpp"

namespace kelto {

namespace {

// A ping falls due at a poll that runs the host's polls first, and a
// return they bring is honoured instead of pinged: a stretch that ended
// this soon after its ping fell due, with none sent, ended before it.
constexpr std::uint64_t PING_LATE_MS = 10'000;

// The step of the n-th ping (from 1) of a stretch no delay steered.
PingStep nth_step(unsigned n) {
  static constexpr PingStep STEPS[] = {PingStep::First, PingStep::Second, PingStep::Third};
  return n <= 3 ? STEPS[n - 1] : PingStep::Repeat;
}

}  // namespace

// The ping that arms the last step follows the 300 s wait the first time,
// the 900 s one after.
PingStep step_of(unsigned armed, std::optional<unsigned> previous) {
  if (armed == 0) return PingStep::AfterDelay;
  if (armed == 1) return PingStep::First;
  if (armed == 2) return PingStep::Second;
  return previous == LAST_STEP ? PingStep::Repeat : PingStep::Third;
}

void count_returns(const SeenStretch& stretch, std::span<const StretchPing> pings,
                   const StepCountsAt& counts_at) {
  for (const StretchPing& p : pings) {
    StepCounts* counts = counts_at(p.at_ms, p.step);
    if (counts == nullptr) continue;
    const bool back = stretch.to_ms - p.at_ms <= REWARD_WINDOW_MS;
    if (p.held) {
      ++counts->held;
      counts->held_returned += back ? 1 : 0;
    } else {
      ++counts->pings;
      if (back) {
        ++counts->returned;
        counts->return_ms.push_back(stretch.to_ms - p.at_ms);
      }
    }
  }
}

void count_baseline(const SeenStretch& stretch, std::span<const StretchPing> pings,
                    const StepCountsAt& counts_at) {
  // At risk until it ended, or until a pause or a delay steered it.
  const std::uint64_t end = std::min(stretch.to_ms, stretch.steered_ms.value_or(stretch.to_ms));
  const bool ended = end == stretch.to_ms;
  std::uint64_t last = stretch.from_ms;
  for (unsigned n = 1;; ++n) {
    const unsigned armed = std::min(n, LAST_STEP);
    const StretchPing* ping = n <= pings.size() ? &pings[n - 1] : nullptr;
    if (ping && ping->armed != armed) return;  // not the schedule of an unsteered stretch
    const std::uint64_t at = ping ? ping->at_ms : last + BACKOFF_MS[std::min(n - 1, LAST_STEP)];
    const std::uint64_t window = n == 1 ? FIRST_BASELINE_WINDOW_MS : BASELINE_WINDOW_MS;
    if (at < last + window || end <= at - window) return;
    StepCounts outside;  // a day not covered
    StepCounts* found = counts_at(at, nth_step(n));
    StepCounts& counts = found ? *found : outside;
    if (!ping) {
      // It ended before the ping came, or as it fell due; the schedule is
      // not followed past that.
      if (end > at + PING_LATE_MS) return;
      counts.before_ms += end - (at - window);
      counts.before_returns += ended ? 1 : 0;
      return;
    }
    counts.before_ms += std::min(end, at) - (at - window);
    if (end <= at) {
      counts.before_returns += ended ? 1 : 0;
      return;
    }
    if (!ping->held) {
      counts.after_ms += std::min(end, at + REWARD_WINDOW_MS) - at;
      counts.after_returns += ended && stretch.to_ms <= at + REWARD_WINDOW_MS ? 1 : 0;
    }
    if (end <= at + REWARD_WINDOW_MS) return;
    last = at;
  }
}

}  // namespace kelto

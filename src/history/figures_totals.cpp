// The sums of the figures' totals and their percentiles (figures.hpp).
#include <algorithm>

#include "history/figures.hpp"

namespace kelto {

namespace {

// The value at nearest rank `percent` of an ascending list.
std::optional<std::uint64_t> nearest_rank(const std::vector<std::uint64_t>& sorted,
                                          unsigned percent) {
  if (sorted.empty()) return std::nullopt;
  // Rounds size * percent / 100 up to a rank counted from 1: 5 values at 50 give 349 / 100 = 3,
  // the third; 10 values at 90 give 999 / 100 = 9, the ninth.
  const std::size_t rank = (sorted.size() * percent + 99) / 100;
  // The floor of 1 keeps a percent of 0 from indexing before the first value.
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// Both lists must already be ascending, and must be two different vectors, as insert may not read
// from the vector it grows.
void merge_ascending(std::vector<std::uint64_t>& into, const std::vector<std::uint64_t>& more) {
  const auto middle = into.insert(into.end(), more.begin(), more.end());
  std::inplace_merge(into.begin(), middle, into.end());
}

}  // namespace

// Counts add up, but the return times are merged in order, because a median is read from them by
// position.
void StepCounts::add(const StepCounts& other) {
  pings += other.pings;
  returned += other.returned;
  merge_ascending(return_ms, other.return_ms);
  held += other.held;
  held_returned += other.held_returned;
  before_returns += other.before_returns;
  before_ms += other.before_ms;
  after_returns += other.after_returns;
  after_ms += other.after_ms;
}

void Totals::add(const Totals& other) {
  length_ms += other.length_ms;
  busy_ms += other.busy_ms;
  idle_ms += other.idle_ms;
  for (const auto& [name, ms] : other.class_ms) class_ms[name] += ms;
  owner_ms += other.owner_ms;
  stretches += other.stretches;
  // The longest stretch is a maximum, not a sum.
  longest_ms = std::max(longest_ms, other.longest_ms);
  pings += other.pings;
  answered += other.answered;
  merge_ascending(return_ms, other.return_ms);
  held += other.held;
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i].add(other.steps[i]);
}

std::uint64_t Totals::filed_ms() const {
  std::uint64_t filed = 0;
  for (const auto& entry : class_ms) filed += entry.second;
  return filed;
}

std::uint64_t Totals::unclassified_ms() const {
  const std::uint64_t apart = filed_ms() + owner_ms;
  // The cap stops the unsigned subtraction from wrapping: with idle 100, filed 70 and owner 50,
  // apart is 120, and the result is 0.
  return idle_ms - std::min(apart, idle_ms);
}

std::uint64_t Totals::off_ms() const {
  const std::uint64_t seen = busy_ms + idle_ms;
  // Capped in the same way, so busy and idle time beyond the length gives 0.
  return length_ms - std::min(seen, length_ms);
}

std::optional<std::uint64_t> Totals::median_return_ms() const { return median_of(return_ms); }

std::optional<std::uint64_t> Totals::p90_return_ms() const { return nearest_rank(return_ms, 90); }

// Expects an ascending list. An even count gives the lower of the two middle values, not their
// mean: 10, 20, 30, 40 gives 20.
std::optional<std::uint64_t> median_of(const std::vector<std::uint64_t>& sorted) {
  return nearest_rank(sorted, 50);
}

}  // namespace kelto

#include "main/health.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "duration.hpp"
#include "text.hpp"

namespace kelto {

namespace {

std::string failure_clause(const Failure& failure,
                           const std::function<std::string(std::uint64_t)>& stamp) {
  if (failure.what.empty()) {
    return fmt::format("last at {}: {}", stamp(failure.at_ms), failure.detail);
  }
  return fmt::format("last at {}, {}: {}", stamp(failure.at_ms), failure.what, failure.detail);
}

std::string count_clause(std::string_view name, std::uint64_t total, std::uint64_t failed,
                         const std::optional<Failure>& last, const Stamp& stamp) {
  if (total == 0) return fmt::format("{} 0", name);
  if (failed == 0 || !last) return fmt::format("{} {}, none failed", name, total);
  return fmt::format("{} {}, {} failed ({})", name, total, failed, failure_clause(*last, stamp));
}

// "state saves 9, 9 failed (last at …: …), 2 changes unsaved since 14:05
// 2026-07-24": the tries, and what waits while they fail.
std::string writes_clause(std::string_view name, const Retry& tries,
                          const std::optional<std::string>& owed, const Stamp& stamp) {
  std::optional<Failure> last;
  if (tries.last_failure_ms) last = Failure{*tries.last_failure_ms, "", tries.reason};
  std::string clause = count_clause(name, tries.tries, tries.failures, last, stamp);
  if (owed && tries.failing_since_ms) {
    clause += fmt::format(", {} since {}", *owed, stamp(*tries.failing_since_ms));
  }
  return clause;
}

}  // namespace

void Health::host_ran(std::uint64_t now, std::string_view command, bool failed,
                      std::string_view message) {
  ++host_runs;
  // A run that works leaves last_host_failure alone, so the health line goes on showing the latest
  // failure.
  if (!failed) return;
  ++host_failures;
  std::string detail = first_line_cut(message, HEALTH_DETAIL_CHARS);
  if (detail.empty()) detail = "no message";
  last_host_failure = Failure{now, std::string(command), std::move(detail)};
}

// A second ping in the same stretch replaces the first, so one stretch gives at most one answer,
// timed from its latest ping.
void Health::pinged(std::uint64_t now) {
  ++pings;
  open_ping_ms = now;
}

void Health::held_back() {
  ++held;
  open_ping_ms.reset();
}

void Health::stretch_ended(std::uint64_t at, bool busy) {
  if (busy && open_ping_ms) {
    ++answered;
    if (answer_ms.size() == ANSWER_WINDOW) answer_ms.erase(answer_ms.begin());
    // A wall clock can step back; such a return counts as 0 ms instead of wrapping the unsigned
    // difference.
    answer_ms.push_back(at > *open_ping_ms ? at - *open_ping_ms : 0);
  }
  // Cleared even without a return to work, so that a later stretch cannot answer this ping.
  open_ping_ms.reset();
}

std::string health_line(const Health& health, const OwedSave& owed, std::uint64_t now,
                        const Stamp& stamp, const std::vector<FileWrites>& others) {
  const std::uint64_t up_ms = now > health.started_ms ? now - health.started_ms : 0;
  std::string pings = fmt::format("pings {}", health.pings);
  if (health.pings != 0) pings += fmt::format(", {} answered by a return to work", health.answered);
  if (!health.answer_ms.empty()) {
    std::vector<std::uint64_t> sorted = health.answer_ms;
    std::sort(sorted.begin(), sorted.end());
    // The lower middle of an even count: a whole observed value.
    const std::uint64_t median = sorted[(sorted.size() - 1) / 2];
    pings += fmt::format(" (median {} after the ping)", precise_duration(median / 1000));
  }
  if (health.holdout_percent) {
    pings += fmt::format("; a holdout is on at {} %: {} ping{} held back at random",
                         *health.holdout_percent, health.held, health.held == 1 ? "" : "s");
  }
  std::string writes = writes_clause("state saves", owed.saves, owed.unsaved(), stamp);
  // The other files are named only once they failed: a line that all is
  // well with them would only be longer.
  for (const FileWrites& file : others) {
    if (file.tries.failures != 0)
      writes += "; " + writes_clause(file.name, file.tries, file.owed, stamp);
  }
  return fmt::format("\nhealth: up {}; {}; {}; {}.", precise_duration(up_ms / 1000),
                     count_clause("host runs", health.host_runs, health.host_failures,
                                  health.last_host_failure, stamp),
                     writes, pings);
}

}  // namespace kelto

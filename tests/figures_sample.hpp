// Figures of a plausible month for the page and the terminal table, built
// by hand rather than computed from events, so that their tests do not rest
// on the figures' own computation: a working day of busy spells and idle
// stretches (some paused, some delayed, some filed under a class), pings on
// the backoff curve, returns. Days are UTC days. For tests only.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "history/figures.hpp"
#include "history_fixture.hpp"
#include "time_units.hpp"

namespace kelto::testing_util {

// Midnight UTC at the start of Tuesday 2026-12-15.
constexpr std::uint64_t SAMPLE_TODAY_MS = 1'797'292'800'000;

struct SampleDay {
  Totals totals;
  DayTimeline timeline;
};

// The counts of a ping at `at` of a stretch that ends at `to`, the n-th of
// it: held back when `held`.
inline void sample_step(Totals& totals, unsigned n, std::uint64_t at, std::uint64_t to, bool held) {
  StepCounts& counts = totals.steps[std::min(n, 4u) - 1];
  const bool back = to - at <= REWARD_WINDOW_MS;
  counts.before_ms += n == 1 ? FIRST_BASELINE_WINDOW_MS : BASELINE_WINDOW_MS;
  if (held) {
    totals.held += 1;
    counts.held += 1;
    counts.held_returned += back ? 1 : 0;
    return;
  }
  counts.pings += 1;
  counts.after_ms += std::min(to - at, REWARD_WINDOW_MS);
  if (back) {
    counts.returned += 1;
    counts.after_returns += 1;
    counts.return_ms.push_back(to - at);
  }
}

inline void sample_stretch(SampleDay& out, Dice& dice, Dice* holds, std::uint64_t from,
                           std::uint64_t to, const std::vector<std::string>& classes) {
  static constexpr std::uint64_t BACKOFF_MS[] = {60'000, 120'000, 300'000, 900'000};
  auto& totals = out.totals;
  const std::uint64_t idle = to - from;
  totals.idle_ms += idle;
  totals.stretches += 1;
  totals.longest_ms = std::max(totals.longest_ms, idle);
  out.timeline.spans.push_back({SpanKind::Idle, from, to});
  const std::uint64_t kind = dice.roll(10);
  if (kind == 0) out.timeline.spans.push_back({SpanKind::Paused, from + 30'000, to});
  if (kind == 1)
    out.timeline.spans.push_back({SpanKind::Delayed, from, std::min(to, from + 1'800'000)});
  std::uint64_t at = from + (kind == 1 ? 1'800'000 : 0);
  std::uint64_t last_ping = 0;
  unsigned n = 0;
  for (unsigned step = 0; kind != 0; step = std::min(step + 1, 3u)) {
    at += BACKOFF_MS[step];
    if (at >= to) break;
    const bool held = holds != nullptr && holds->roll(8) == 0;
    sample_step(totals, ++n, at, to, held);
    if (held) continue;
    out.timeline.marks.push_back({MarkKind::Ping, at, false});
    totals.pings += 1;
    last_ping = at;
  }
  // A stretch that ended before its first ping: in the window before it.
  if (n == 0 && kind >= 2 && idle > FIRST_BASELINE_WINDOW_MS) {
    StepCounts& first = totals.steps[0];
    first.before_ms += std::min(idle, REWARD_WINDOW_MS) - FIRST_BASELINE_WINDOW_MS;
    first.before_returns += 1;
  }
  const bool answered = last_ping != 0;
  if (answered) {
    out.timeline.marks.back().answered = true;
    totals.answered += 1;
    totals.return_ms.push_back(to - last_ping);
  }
  out.timeline.marks.push_back({MarkKind::Return, to, answered});
  const std::uint64_t filed = dice.roll(3) == 0 ? 0 : idle * (50 + dice.roll(50)) / 100;
  if (filed != 0) totals.class_ms[classes[dice.roll(classes.size())]] += filed;
  // A paused stretch waits on the owner, where no class holds its time.
  if (kind == 0 && filed == 0) totals.owner_ms += idle - 30'000;
}

// A day from 08:00 to 23:00 (or now, today): busy spells of 5 to 60
// minutes, idle stretches of 1 to 90 minutes.
inline SampleDay sample_day(const LocalDay& day, std::uint64_t now,
                            const std::vector<std::string>& classes, bool holdout) {
  SampleDay out;
  out.timeline.day = day;
  out.totals.length_ms = std::min(now, day.end_ms) - day.start_ms;
  Dice dice{day.start_ms | 1};
  Dice holds{(day.start_ms * 7) | 1};
  const std::uint64_t end = std::min(day.start_ms + 23 * 3'600'000, now);
  for (std::uint64_t at = day.start_ms + 8 * 3'600'000; at < end;) {
    const std::uint64_t busy_end = std::min(end, at + 300'000 + dice.roll(3'300'000));
    out.timeline.spans.push_back({SpanKind::Busy, at, busy_end});
    out.totals.busy_ms += busy_end - at;
    const std::uint64_t idle_end = std::min(end, busy_end + 60'000 + dice.roll(5'340'000));
    if (idle_end > busy_end)
      sample_stretch(out, dice, holdout ? &holds : nullptr, busy_end, idle_end, classes);
    at = idle_end;
  }
  std::sort(out.totals.return_ms.begin(), out.totals.return_ms.end());
  for (auto& step : out.totals.steps) std::sort(step.return_ms.begin(), step.return_ms.end());
  // Spans: busy and idle first, then the paused and delayed parts.
  std::stable_partition(out.timeline.spans.begin(), out.timeline.spans.end(), [](const Span& s) {
    return s.kind == SpanKind::Busy || s.kind == SpanKind::Idle;
  });
  return out;
}

// "wait_1" to "wait_<count>".
inline std::vector<std::string> many_classes(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= count; ++i) names.push_back(fmt::format("wait_{}", i));
  return names;
}

// The figures of `days` days up to now (today at 16:40 UTC), with the agent
// not running on the 4th day back, under these classes; with a holdout, an
// eighth of the pings held back.
inline Figures sample_figures(unsigned days = 30,
                              std::vector<std::string> classes = {"ci_run", "peer_review",
                                                                  "human_reply", "deploy"},
                              bool holdout = false) {
  Figures figures;
  figures.now_ms = SAMPLE_TODAY_MS + 16 * 3'600'000 + 40 * 60'000;
  std::map<std::string, std::uint64_t> class_time;
  for (unsigned back = std::max(days, 30u); back-- > 0;) {
    const LocalDay day = utc_day(SAMPLE_TODAY_MS - back * DAY_MS);
    SampleDay sample = back == 3 ? SampleDay{{}, {day, {}, {}}}
                                 : sample_day(day, figures.now_ms, classes, holdout);
    if (back == 3) sample.totals.length_ms = DAY_MS;
    if (back < 7) figures.last_7.add(sample.totals);
    if (back >= 7 && back < 14) figures.previous_7.add(sample.totals);
    figures.last_30.add(sample.totals);
    if (back < TIMELINE_DAYS) figures.timeline.push_back(sample.timeline);
    if (back >= days) continue;
    for (const auto& [name, ms] : sample.totals.class_ms) class_time[name] += ms;
    figures.days.push_back({day, sample.totals, back != 3});
    figures.events += sample.totals.stretches * 3 + sample.totals.pings;
  }
  for (const auto& entry : class_time) figures.classes.push_back(entry.first);
  std::stable_sort(figures.classes.begin(), figures.classes.end(),
                   [&](const auto& a, const auto& b) { return class_time[a] > class_time[b]; });
  figures.first_ms = figures.days.front().day.start_ms;
  return figures;
}

}  // namespace kelto::testing_util

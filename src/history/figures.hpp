// figures: where the agent's time went and what the pings did, worked out
// from the owner's history: per local day, for the last 7 days, the 7
// before them and the last 30, busy and idle time and the time kelto did
// not see, idle time by class and waiting on the owner, stretches, pings
// and the pings answered by a return to work; per backoff step, the pings
// followed by a return within the reward window, the returns and idle
// time at risk in the windows just before and after each ping (the
// baseline), and the held-back pings of a holdout; the current wait on the
// owner; and, for the last 7 days, the spans and marks of a timeline. The
// one place these are counted: the page, the terminal table, the JSON
// report and the tests all read them from here (effect.hpp turns the
// counts into shares, lifts and intervals). Pure: the caller passes the
// instant of "now" and the local calendar. Instants are ms since the Unix
// epoch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "platform/clock.hpp"
#include "time_units.hpp"

namespace kelto {

// The timeline shows this many local days, today last.
constexpr unsigned TIMELINE_DAYS = 7;
// The figures cover this many local days unless asked for more or fewer.
constexpr unsigned DEFAULT_FIGURE_DAYS = 30;
// The figures cover at most this many local days: the history keeps no
// more.
constexpr unsigned MAX_FIGURE_DAYS = 90;

// The local day that holds an instant (local_day, or a fixed calendar in
// tests). Its start is at or before the instant and its end after it.
using Calendar = std::function<LocalDay(std::uint64_t)>;

// A ping counts as followed by a return to work when work resumed within
// this long after it. A minute: the shortest wait between two pings, so
// that no return is credited to two pings; and an agent a ping brings back
// starts its turn within seconds of it.
constexpr std::uint64_t REWARD_WINDOW_MS = MINUTE_MS;
// The baseline of a ping: the window of the same length just before it.
constexpr std::uint64_t BASELINE_WINDOW_MS = REWARD_WINDOW_MS;
// But for the first ping of a stretch, a minute into it: only the 30 s
// before it (idle ages 30 s to 60 s), since an agent's first seconds of
// idleness hold its short pauses between turns, which no ping could have
// shortened.
constexpr std::uint64_t FIRST_BASELINE_WINDOW_MS = 30'000;

// The pings of a stretch by the wait before them: the first, a minute in
// (and the one a minute after a delay's); the one 120 s after it; the one
// 300 s after that; the repeats every 900 s; and the ping that ends a
// delay (`!!wait=m!!` or the owner's `delay`).
enum class PingStep { First, Second, Third, Repeat, AfterDelay };
constexpr std::size_t PING_STEPS = 5;

// What the pings of one step did in a span. A ping counts here once its
// reward window has been seen: its stretch ended, or it is a minute old
// in the stretch a running resident sees.
struct StepCounts {
  std::uint64_t pings = 0;               // sent
  std::uint64_t returned = 0;            // of those, followed by a return within the window
  std::vector<std::uint64_t> return_ms;  // from each of those to its return, ascending
  std::uint64_t held = 0;                // held back by the holdout
  std::uint64_t held_returned = 0;       // of those, followed by a return within the window
  // The baseline: the returns to work, and the idle time at risk, in the
  // window just before each ping of the step and in the reward window
  // after each one sent, over the stretches idle at the start of the
  // earlier window, neither paused nor delayed by then, and watched whole
  // by one resident. A stretch counts until it ends, or until a pause or a
  // delay steers it.
  std::uint64_t before_returns = 0;
  std::uint64_t before_ms = 0;
  std::uint64_t after_returns = 0;
  std::uint64_t after_ms = 0;

  void add(const StepCounts& other);
  bool operator==(const StepCounts&) const = default;
};

// The figures of a span of time: one day, or the last 7 or 30.
struct Totals {
  // The span's time up to now, seen or not: busy, idle, and the time kelto
  // was not running (off_ms).
  std::uint64_t length_ms = 0;
  std::uint64_t busy_ms = 0;  // seen busy: from a return to work (or a start) to the next idle
  std::uint64_t idle_ms = 0;
  // Idle time within the checkpoints filed under each class: the part of a
  // classify's measured span that the agent spent idle. Every idle moment
  // is under one class at most: the latest classify of it.
  std::map<std::string, std::uint64_t> class_ms;
  // Idle time waiting on the owner (after `!!done!!`, or paused by the
  // owner) and filed under no class.
  std::uint64_t owner_ms = 0;
  std::uint64_t stretches = 0;  // that ended in the span
  // Of those, the longest, less the time it spent waiting on the owner.
  std::uint64_t longest_ms = 0;
  std::uint64_t pings = 0;     // sent in the span
  std::uint64_t answered = 0;  // of those, the ones a return to work followed with no ping between
  std::vector<std::uint64_t> return_ms;  // from each answered ping to its return, ascending
  std::uint64_t held = 0;                // pings held back by the holdout in the span
  std::array<StepCounts, PING_STEPS> steps;

  // Adds the figures of another span to these, as a week sums its days:
  // the longest is the longer of the two, and the return times stay
  // ascending.
  void add(const Totals& other);
  // The idle time filed under some class.
  std::uint64_t filed_ms() const;
  // The idle time neither filed under a class nor waiting on the owner.
  std::uint64_t unclassified_ms() const;
  // The time kelto saw neither busy nor idle: it was not running.
  std::uint64_t off_ms() const;
  // The nearest-rank median and 90th percentile of return_ms: whole observed
  // values; none without an answered ping.
  std::optional<std::uint64_t> median_return_ms() const;
  std::optional<std::uint64_t> p90_return_ms() const;
  bool operator==(const Totals&) const = default;
};

// The nearest-rank median of an ascending list; none when it is empty.
std::optional<std::uint64_t> median_of(const std::vector<std::uint64_t>& sorted);

struct DayFigures {
  LocalDay day;
  Totals totals;
  // kelto ran on the day: it saw some of its time, or wrote an event in it.
  bool ran = false;
  bool operator==(const DayFigures&) const = default;
};

enum class SpanKind {
  Busy,
  Idle,
  Paused,   // within idle: pings paused, the agent waiting on its owner
  Delayed,  // within idle: pings held by a delay
};
struct Span {
  SpanKind kind = SpanKind::Idle;
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
  bool operator==(const Span&) const = default;
};

enum class MarkKind { Ping, Return };
struct Mark {
  MarkKind kind = MarkKind::Ping;
  std::uint64_t at_ms = 0;
  // A ping: a return to work followed it with no ping between. A return:
  // it followed a ping of its stretch.
  bool answered = false;
  bool operator==(const Mark&) const = default;
};

// One row of the timeline: the day's spans (busy and idle, then the paused
// and delayed parts of idle spans) and marks, each within the day.
struct DayTimeline {
  LocalDay day;
  std::vector<Span> spans;
  std::vector<Mark> marks;
  bool operator==(const DayTimeline&) const = default;
};

struct Figures {
  std::uint64_t now_ms = 0;
  std::vector<DayFigures> days;  // the last `days` local days, oldest first, today last
  Totals last_7;                 // the last 7 local days, today included
  Totals previous_7;             // the 7 local days before those
  Totals last_30;
  std::vector<DayTimeline> timeline;  // the last TIMELINE_DAYS local days, oldest first
  // Every class with time in `days`, most time first (ties by name).
  std::vector<std::string> classes;
  // The agent has been waiting on its owner since then (`!!done!!`, or
  // the owner's pause) in a stretch that has not ended.
  std::optional<std::uint64_t> owner_wait_since_ms;
  std::uint64_t events = 0;               // events read, of any age
  std::optional<std::uint64_t> first_ms;  // the earliest event's instant
  bool operator==(const Figures&) const = default;
};

// What a running resident knows that the history does not hold yet.
struct LiveView {
  // The agent has been idle since then, in a stretch that has not ended.
  std::optional<std::uint64_t> idle_since_ms;
  // The resident is running now: a span still open (busy since the last
  // return, idle since idle_since_ms) runs until now. Otherwise an open
  // busy span ends at the latest event the history holds.
  bool running = false;
  // The holdout of the resident drawing the page, when one is on: the
  // percent of due pings it holds back at random. The figures read the
  // pings it held back from the history; this says only that it is on now.
  std::optional<unsigned> holdout_percent = std::nullopt;
  bool operator==(const LiveView&) const = default;
};

// Builds the figures from events fed in the order the history holds them
// (the order they were written), keeping only what the figures need: no
// more than the events of the covered days, whatever the history's length.
// Counts only what kelto saw: time it was not running is neither busy nor
// idle, an event dated after now is not trusted beyond now, a line
// repeated at once is read once, and a stretch overlapping time already
// counted adds only its new part.
class FigureBuilder {
 public:
  // days: how many local days `Figures::days` covers (1 to MAX_FIGURE_DAYS;
  // the last 7, the 7 before them and the last 30 are worked out whatever
  // it is).
  FigureBuilder(std::uint64_t now, Calendar calendar, unsigned days = DEFAULT_FIGURE_DAYS);
  ~FigureBuilder();
  FigureBuilder(FigureBuilder&&) noexcept;
  FigureBuilder& operator=(FigureBuilder&&) noexcept;

  void add(const HistoryEvent& event);
  Figures finish(const LiveView& live = {}) &&;

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

// The figures of events in the order written, as a FigureBuilder fed them.
Figures compute_figures(const std::vector<HistoryEvent>& events, std::uint64_t now,
                        const Calendar& calendar, unsigned days = DEFAULT_FIGURE_DAYS,
                        const LiveView& live = {});

}  // namespace kelto

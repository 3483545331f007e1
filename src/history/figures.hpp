// figures: where the agent's time went and whether the pings helped, worked
// out from the owner's history: per local day and for the last 7 and 30
// days, busy and idle time, idle time by class, stretches, pings and the
// pings answered by a return to work, and the time from a ping to that
// return; and, for the last 7 days, the spans and marks of a timeline. The
// one place these are computed: the page, the terminal table and the tests
// all read them from here. Pure: the caller passes the instant of "now" and
// the local calendar. Instants are ms since the Unix epoch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "platform/clock.hpp"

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

// The figures of a span of time: one day, or the last 7 or 30.
struct Totals {
  std::uint64_t busy_ms = 0;  // seen busy: from a return to work (or a start) to the next idle
  std::uint64_t idle_ms = 0;
  // Idle time within the checkpoints filed under each class: the part of a
  // classify's measured span that the agent spent idle. Every idle moment
  // is under one class at most.
  std::map<std::string, std::uint64_t> class_ms;
  std::uint64_t unclassified_ms = 0;  // idle_ms less the time of every class
  std::uint64_t stretches = 0;        // that ended in the span
  std::uint64_t longest_ms = 0;       // of those, the whole length of the longest
  std::uint64_t pings = 0;            // sent in the span
  std::uint64_t answered = 0;  // of those, the ones a return to work followed with no ping between
  std::vector<std::uint64_t> return_ms;  // from each answered ping to its return, ascending

  // Adds the figures of another span to these, as a week sums its days:
  // the longest is the longer of the two, and the return times stay
  // ascending.
  void add(const Totals& other);
  // The idle time filed under some class: idle_ms less unclassified_ms.
  std::uint64_t filed_ms() const { return idle_ms - std::min(unclassified_ms, idle_ms); }
  // The nearest-rank median and 90th percentile of return_ms: whole observed
  // values; none without an answered ping.
  std::optional<std::uint64_t> median_return_ms() const;
  std::optional<std::uint64_t> p90_return_ms() const;
  bool operator==(const Totals&) const = default;
};

struct DayFigures {
  LocalDay day;
  Totals totals;
  bool operator==(const DayFigures&) const = default;
};

enum class SpanKind {
  Busy,
  Idle,
  Paused,   // within idle: pings paused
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
  Totals last_30;
  std::vector<DayTimeline> timeline;  // the last TIMELINE_DAYS local days, oldest first
  // Every class with time in `days`, most time first (ties by name).
  std::vector<std::string> classes;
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
class FigureBuilder {
 public:
  // days: how many local days `Figures::days` covers (1 to MAX_FIGURE_DAYS;
  // the last 7 and 30 are worked out whatever it is).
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

// ---- For tests only: the program feeds a FigureBuilder and words the share itself. ----
// answered / pings; none without pings.
std::optional<double> share_answered(const Totals& totals);
// The figures of events in the order written.
Figures compute_figures(const std::vector<HistoryEvent>& events, std::uint64_t now,
                        const Calendar& calendar, unsigned days = DEFAULT_FIGURE_DAYS,
                        const LiveView& live = {});

}  // namespace kelto

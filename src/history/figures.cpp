#include "history/figures.hpp"

#include <algorithm>
#include <span>
#include <type_traits>
#include <utility>

#include "history/ping_steps.hpp"
#include "machine.hpp"

namespace kelto {

namespace {

constexpr unsigned MONTH_DAYS = 30;
constexpr unsigned WEEK_DAYS = 7;

// The totals of `count` days of a list, oldest first, the last of them
// `back` days before its last.
Totals sum_days(const std::vector<DayFigures>& days, std::size_t back, std::size_t count) {
  Totals sum;
  const std::size_t end = days.size() > back ? days.size() - back : 0;
  for (std::size_t i = end > count ? end - count : 0; i < end; ++i) sum.add(days[i].totals);
  return sum;
}

std::vector<std::string> classes_by_time(const std::vector<DayFigures>& days) {
  std::map<std::string, std::uint64_t> total;
  for (const DayFigures& day : days) {
    for (const auto& [name, ms] : day.totals.class_ms) total[name] += ms;
  }
  std::vector<std::pair<std::string, std::uint64_t>> ranked(total.begin(), total.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> names;
  for (auto& entry : ranked) names.push_back(std::move(entry.first));
  return names;
}

// A pause or a delay not yet tied to the stretch it steered.
struct SteeringSet {
  std::uint64_t at_ms = 0;
  std::optional<std::uint32_t> delay_minutes;  // none: a pause
};

struct OpenBusy {
  std::uint64_t since_ms = 0;
  std::optional<std::uint64_t> stopped_ms;  // the last instant kelto is known to have run
};

// A part of the idle time, and what it was filed under.
struct IdlePiece {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
  std::int32_t class_id = -1;  // under no class
  bool owner = false;          // pings paused: waiting on the owner
};

}  // namespace

struct FigureBuilder::Work {
  std::uint64_t now = 0;
  Calendar calendar;
  unsigned shown_days = 0;
  std::vector<DayFigures> days;  // every covered day, oldest first
  std::vector<DayTimeline> timeline;
  std::vector<StretchPing> pending_pings;     // since the last stretch ended
  std::optional<unsigned> last_armed;         // by the latest ping of this resident's stretch
  std::vector<SteeringSet> pending_steering;  // set since the last stretch ended
  // The busy spans still open: each since a return to work or a start, and
  // at most until the resident stopped. The next stretch ends them all.
  std::vector<OpenBusy> busy;
  // The idle time within the covered days, in order, no two overlapping.
  std::vector<IdlePiece> idle;
  std::uint64_t idle_to = 0;  // the end of the latest idle time counted
  std::vector<std::string> class_names;
  std::map<std::string, std::int32_t, std::less<>> class_ids;
  std::uint64_t latest_ms = 0;
  std::uint64_t last_start_ms = 0;
  std::optional<HistoryEvent> previous;
  std::uint64_t events = 0;
  std::optional<std::uint64_t> first_ms;
  std::optional<std::uint64_t> owner_wait_since;

  Work(std::uint64_t now_ms, Calendar cal, unsigned shown) : now(now_ms), calendar(std::move(cal)) {
    shown_days = std::clamp(shown, 1u, MAX_FIGURE_DAYS);
    lay_out_days(std::max(shown_days, MONTH_DAYS));
  }

  void lay_out_days(unsigned count) {
    LocalDay day = calendar(now);
    days.push_back(DayFigures{day, {}, false});
    while (days.size() < count && day.start_ms > 0) {
      day = calendar(day.start_ms - 1);
      // A calendar that does not step back would loop for ever.
      if (day.end_ms > days.back().day.start_ms || day.start_ms >= days.back().day.start_ms) break;
      days.push_back(DayFigures{day, {}, false});
    }
    std::reverse(days.begin(), days.end());
    const std::size_t first_row = days.size() > TIMELINE_DAYS ? days.size() - TIMELINE_DAYS : 0;
    for (std::size_t i = first_row; i < days.size(); ++i) timeline.push_back({days[i].day, {}, {}});
  }

  std::uint64_t covered_from() const { return days.front().day.start_ms; }
  std::uint64_t covered_to() const { return days.back().day.end_ms; }

  // The covered day that holds t; none outside them.
  DayFigures* day_of(std::uint64_t t) {
    if (t < covered_from() || t >= covered_to()) return nullptr;
    auto after =
        std::upper_bound(days.begin(), days.end(), t,
                         [](std::uint64_t at, const DayFigures& d) { return at < d.day.start_ms; });
    return &*std::prev(after);
  }

  DayTimeline* row_of(const DayFigures& day) {
    for (DayTimeline& row : timeline) {
      if (row.day.start_ms == day.day.start_ms) return &row;
    }
    return nullptr;
  }

  StepCounts* step_counts(std::uint64_t at, PingStep step) {
    DayFigures* day = day_of(at);
    return day ? &day->totals.steps[static_cast<std::size_t>(step)] : nullptr;
  }

  // Adds the span to the timeline and, when busy, to the busy time of each
  // covered day it crosses, cut at midnights.
  void add_span(SpanKind kind, std::uint64_t from, std::uint64_t to) {
    from = std::max(from, covered_from());
    to = std::min(to, covered_to());
    while (from < to) {
      DayFigures* day = day_of(from);
      const std::uint64_t end = std::min(to, day->day.end_ms);
      if (kind == SpanKind::Busy) day->totals.busy_ms += end - from;
      if (DayTimeline* row = row_of(*day)) row->spans.push_back(Span{kind, from, end});
      from = end;
    }
  }

  void add_mark(MarkKind kind, std::uint64_t at, bool answered) {
    DayFigures* day = day_of(at);
    if (day == nullptr) return;
    if (DayTimeline* row = row_of(*day)) row->marks.push_back(Mark{kind, at, answered});
  }

  // Idle from `from` until `to`, after every idle time counted so far.
  void add_idle(std::uint64_t from, std::uint64_t to) {
    add_span(SpanKind::Idle, from, to);
    from = std::max(from, covered_from());
    if (from < to) idle.push_back(IdlePiece{from, to});
    idle_to = std::max(idle_to, to);
  }

  // Cuts the idle piece that holds `at` in two there; the index of the
  // first piece from `at` on.
  std::size_t cut_idle(std::uint64_t at) {
    auto piece = std::lower_bound(idle.begin(), idle.end(), at,
                                  [](const IdlePiece& p, std::uint64_t t) { return p.to_ms <= t; });
    if (piece != idle.end() && piece->from_ms < at) {
      IdlePiece tail = *piece;
      tail.from_ms = at;
      piece->to_ms = at;
      piece = idle.insert(piece + 1, tail);
    }
    return static_cast<std::size_t>(piece - idle.begin());
  }

  // Marks the idle time within [from, to) with `mark`.
  template <typename Marking>
  void mark_idle(std::uint64_t from, std::uint64_t to, Marking mark) {
    if (from >= to) return;
    const std::size_t first = cut_idle(from);
    const std::size_t end = cut_idle(to);
    for (std::size_t i = first; i < end; ++i) mark(idle[i]);
  }

  // Ends the open busy spans at `at`: the agent was idle from then on.
  void end_busy(std::uint64_t at) {
    for (const OpenBusy& open : busy) {
      const std::uint64_t end = std::min(at, open.stopped_ms.value_or(at));
      if (end > open.since_ms) add_span(SpanKind::Busy, open.since_ms, end);
    }
    busy.clear();
  }

  // The latest instant the agent may have been busy, from what the history
  // holds: `until` at most, and a minute before the first ping of a stretch
  // begun since the latest busy span opened, since the first ping comes
  // BASE_MS into a stretch at the earliest.
  std::uint64_t busy_until(std::uint64_t until) const {
    const std::uint64_t since = busy.empty() ? 0 : busy.back().since_ms;
    for (const StretchPing& ping : pending_pings) {
      if (ping.at_ms >= since + BASE_MS) return std::min(until, ping.at_ms - BASE_MS);
    }
    return until;
  }

  void stop_busy(std::uint64_t at) {
    for (OpenBusy& open : busy) {
      if (!open.stopped_ms) open.stopped_ms = at;
    }
  }

  void on(const Started& e) {
    // A new process steers from scratch. What the agent did while no
    // resident watched is unknown: a span open when the last one stopped
    // ends there at the latest, and one open at a crash (no stop seen) at
    // the latest event before it; a new one opens now.
    stop_busy(busy_until(latest_ms));
    pending_steering.clear();
    last_armed.reset();
    busy.push_back(OpenBusy{e.at_ms, std::nullopt});
    last_start_ms = std::max(last_start_ms, e.at_ms);
  }

  void on(const Stopped& e) {
    if (e.idle_since_ms) {
      // Idle since then: the busy time ended there, and the idle time
      // until the stop was seen, though the stretch has not ended.
      const std::uint64_t from = std::max(*e.idle_since_ms, idle_to);
      end_busy(*e.idle_since_ms);
      add_idle(from, e.at_ms);
      shade_steering(*e.idle_since_ms, from, e.at_ms);
    } else {
      stop_busy(busy_until(e.at_ms));
    }
    pending_steering.clear();
    last_armed.reset();
  }

  void on(const PingSent& e) { ping(e.at_ms, e.step, false); }
  void on(const PingHeld& e) { ping(e.at_ms, e.step, true); }

  void ping(std::uint64_t at, unsigned armed, bool held) {
    const PingStep step = step_of(armed, last_armed);
    last_armed = armed;
    if (DayFigures* day = day_of(at)) ++(held ? day->totals.held : day->totals.pings);
    pending_pings.push_back(StretchPing{at, armed, step, held});
  }

  void on(const Paused& e) { pending_steering.push_back(SteeringSet{e.at_ms, std::nullopt}); }
  void on(const Delayed& e) { pending_steering.push_back(SteeringSet{e.at_ms, e.minutes}); }

  void on(StretchEnded e) {
    // A stretch within idle time already counted is one read twice.
    if (e.from_ms < idle_to && e.to_ms <= idle_to) return;
    e.to_ms = std::min(e.to_ms, now);
    e.from_ms = std::min(e.from_ms, e.to_ms);
    const std::uint64_t from = std::max(e.from_ms, idle_to);
    end_busy(e.from_ms);
    // The stretch was watched whole by one resident from its first instant.
    const bool whole = e.from_ms >= last_start_ms && from == e.from_ms;
    add_idle(from, e.to_ms);
    const std::uint64_t owner = shade_steering(e.from_ms, from, e.to_ms);
    if (DayFigures* day = day_of(e.to_ms)) {
      ++day->totals.stretches;
      day->totals.longest_ms = std::max(day->totals.longest_ms, e.to_ms - e.from_ms - owner);
    }
    const std::span<const StretchPing> pings = stretch_pings(e);
    const SeenStretch seen{e.from_ms, e.to_ms, first_steered()};
    const StepCountsAt counts_at = [this](std::uint64_t at, PingStep step) {
      return step_counts(at, step);
    };
    count_returns(seen, pings, counts_at);
    if (whole) count_baseline(seen, pings, counts_at);
    const bool drew_return = settle_answered(e, pings);
    if (e.returned) add_mark(MarkKind::Return, e.to_ms, drew_return);
    pending_pings.clear();
    pending_steering.clear();
    last_armed.reset();
    if (e.returned) busy.push_back(OpenBusy{e.to_ms, std::nullopt});
  }

  // The pings pending that fell within the stretch: those sent before it
  // began belong to a stretch the history never saw end.
  std::span<const StretchPing> stretch_pings(const StretchEnded& e) const {
    const auto first = std::find_if(pending_pings.begin(), pending_pings.end(),
                                    [&](const StretchPing& p) { return p.at_ms >= e.from_ms; });
    const auto end = std::find_if(first, pending_pings.end(),
                                  [&](const StretchPing& p) { return p.at_ms > e.to_ms; });
    return {first, end};
  }

  // The first pause or delay set since the last stretch ended.
  std::optional<std::uint64_t> first_steered() const {
    std::optional<std::uint64_t> first;
    for (const SteeringSet& s : pending_steering)
      first = std::min(first.value_or(s.at_ms), s.at_ms);
    return first;
  }

  // Ties the sent pings of the stretch to it: its last is answered when a
  // return to work ended it. Whether the stretch drew its return after a
  // ping.
  bool settle_answered(const StretchEnded& e, std::span<const StretchPing> pings) {
    std::optional<std::uint64_t> last;
    for (const StretchPing& p : pings) {
      if (!p.held) last = p.at_ms;
    }
    const bool answered = e.returned && last.has_value();
    for (const StretchPing& p : pending_pings) {
      if (!p.held) add_mark(MarkKind::Ping, p.at_ms, answered && p.at_ms == *last);
    }
    if (!answered) return false;
    if (DayFigures* day = day_of(*last)) {
      ++day->totals.answered;
      day->totals.return_ms.push_back(e.to_ms - *last);
    }
    return true;
  }

  // Shades the parts of the idle stretch [from, to) that a pause or a
  // delay steered, on the timeline and in the idle time from `shown` on:
  // each lasts until the next one replaces it; a delay also ends its
  // minutes after the stretch began. A pause is a wait on the owner. The
  // time of the stretch spent waiting on the owner.
  std::uint64_t shade_steering(std::uint64_t from, std::uint64_t shown, std::uint64_t to) {
    std::uint64_t owner = 0;
    for (std::size_t i = 0; i < pending_steering.size(); ++i) {
      const SteeringSet& s = pending_steering[i];
      const std::uint64_t start = std::max(s.at_ms, from);
      std::uint64_t end = i + 1 < pending_steering.size() ? pending_steering[i + 1].at_ms : to;
      end = std::min(end, to);
      if (s.delay_minutes) end = std::min(end, from + *s.delay_minutes * MINUTE_MS);
      if (end <= start) continue;
      if (!s.delay_minutes) owner += end - start;
      const std::uint64_t part = std::max(start, shown);
      if (end <= part) continue;
      add_span(s.delay_minutes ? SpanKind::Delayed : SpanKind::Paused, part, end);
      if (!s.delay_minutes) mark_idle(part, end, [](IdlePiece& p) { p.owner = true; });
    }
    return owner;
  }

  // The class holds the idle time within the span the fold measured, in
  // place of any class an earlier fold gave it.
  void on(const Folded& e) {
    // A count of seconds too large for the instants is all the time before.
    const std::uint64_t span_ms = e.secs > e.until_ms / 1000 ? e.until_ms : e.secs * 1000;
    const auto [named, added] =
        class_ids.try_emplace(e.class_name, static_cast<std::int32_t>(class_names.size()));
    if (added) class_names.push_back(e.class_name);
    const std::int32_t id = named->second;
    mark_idle(e.until_ms - span_ms, e.until_ms, [id](IdlePiece& p) { p.class_id = id; });
  }

  void add(const HistoryEvent& event) {
    ++events;
    const std::uint64_t at = event_at(event);
    first_ms = std::min(first_ms.value_or(at), at);
    // A line written twice in a row is one event; one dated after now is
    // not trusted beyond now: a stretch is cut there, anything else passed
    // over.
    if (previous == event) return;
    previous = event;
    const auto* stretch = std::get_if<StretchEnded>(&event);
    if (at > now && (stretch == nullptr || stretch->from_ms > now)) return;
    if (DayFigures* day = day_of(std::min(at, now))) day->ran = true;
    std::visit([this](const auto& e) { on(e); }, event);
    latest_ms = std::max(latest_ms, std::min(at, now));
  }

  // What the history has not ended yet: an open busy span, the stretch a
  // running resident sees, the pings sent in it.
  void close(const LiveView& live) {
    if (live.running && live.idle_since_ms) {
      const std::uint64_t since = std::min(*live.idle_since_ms, now);
      end_busy(since);
      const std::uint64_t from = std::max(since, idle_to);
      add_idle(from, now);
      shade_steering(since, from, now);
      settle_open(since);
    } else if (live.running) {
      end_busy(now);
    } else {
      end_busy(busy_until(latest_ms));
    }
    owner_wait_since = owner_wait(live);
    for (const StretchPing& p : pending_pings) {
      if (!p.held) add_mark(MarkKind::Ping, p.at_ms, false);
    }
    pending_pings.clear();
  }

  // The pings of the stretch still open whose reward window has passed
  // with no return.
  void settle_open(std::uint64_t since) {
    for (const StretchPing& p : pending_pings) {
      if (p.at_ms < since || p.at_ms + REWARD_WINDOW_MS > now) continue;
      if (StepCounts* counts = step_counts(p.at_ms, p.step))
        ++(p.held ? counts->held : counts->pings);
    }
  }

  // Since when the agent has been waiting on its owner: the stretch has not
  // ended, and a pause is the latest steering of it. Read from the file
  // alone, since the pause.
  std::optional<std::uint64_t> owner_wait(const LiveView& live) const {
    if (pending_steering.empty() || pending_steering.back().delay_minutes) return std::nullopt;
    if (live.running && !live.idle_since_ms) return std::nullopt;
    const std::uint64_t paused = pending_steering.back().at_ms;
    return live.idle_since_ms ? std::max(paused, *live.idle_since_ms) : paused;
  }

  // Adds each piece of idle time to the days it crosses.
  void spread_idle() {
    for (const IdlePiece& piece : idle) {
      for (std::uint64_t from = piece.from_ms, to = std::min(piece.to_ms, covered_to());
           from < to;) {
        DayFigures& day = *day_of(from);
        Totals& totals = day.totals;
        const std::uint64_t end = std::min(to, day.day.end_ms);
        totals.idle_ms += end - from;
        if (piece.class_id >= 0) {
          totals.class_ms[class_names[static_cast<std::size_t>(piece.class_id)]] += end - from;
        } else if (piece.owner) {
          totals.owner_ms += end - from;
        }
        from = end;
      }
    }
  }

  void settle_day(DayFigures& day) const {
    Totals& totals = day.totals;
    totals.length_ms =
        now > day.day.start_ms ? std::min(now, day.day.end_ms) - day.day.start_ms : 0;
    day.ran = day.ran || totals.busy_ms + totals.idle_ms > 0;
    std::sort(totals.return_ms.begin(), totals.return_ms.end());
    for (StepCounts& step : totals.steps) std::sort(step.return_ms.begin(), step.return_ms.end());
  }

  Figures finish(const LiveView& live) {
    close(live);
    spread_idle();
    for (DayFigures& day : days) settle_day(day);
    Figures figures;
    figures.now_ms = now;
    figures.last_7 = sum_days(days, 0, WEEK_DAYS);
    figures.previous_7 = sum_days(days, WEEK_DAYS, WEEK_DAYS);
    figures.last_30 = sum_days(days, 0, MONTH_DAYS);
    days.erase(days.begin(), days.end() - std::min<std::ptrdiff_t>(shown_days, std::ssize(days)));
    figures.classes = classes_by_time(days);
    figures.days = std::move(days);
    figures.timeline = std::move(timeline);
    figures.owner_wait_since_ms = owner_wait_since;
    figures.events = events;
    figures.first_ms = first_ms;
    return figures;
  }
};

FigureBuilder::FigureBuilder(std::uint64_t now, Calendar calendar, unsigned days)
    : work_(std::make_unique<Work>(now, std::move(calendar), days)) {}
FigureBuilder::~FigureBuilder() = default;
FigureBuilder::FigureBuilder(FigureBuilder&&) noexcept = default;
FigureBuilder& FigureBuilder::operator=(FigureBuilder&&) noexcept = default;

void FigureBuilder::add(const HistoryEvent& event) { work_->add(event); }

Figures FigureBuilder::finish(const LiveView& live) && { return work_->finish(live); }

Figures compute_figures(const std::vector<HistoryEvent>& events, std::uint64_t now,
                        const Calendar& calendar, unsigned days, const LiveView& live) {
  FigureBuilder builder(now, calendar, days);
  for (const HistoryEvent& event : events) builder.add(event);
  return std::move(builder).finish(live);
}

}  // namespace kelto

#include "history/figures.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "machine.hpp"

namespace kelto {

namespace {

constexpr unsigned MONTH_DAYS = 30;
constexpr unsigned WEEK_DAYS = 7;

// The value at nearest rank `percent` of an ascending list.
std::optional<std::uint64_t> nearest_rank(const std::vector<std::uint64_t>& sorted,
                                          unsigned percent) {
  if (sorted.empty()) return std::nullopt;
  const std::size_t rank = (sorted.size() * percent + 99) / 100;
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// The totals of the last `count` days of a list, oldest first.
Totals sum_last(const std::vector<DayFigures>& days, std::size_t count) {
  Totals sum;
  const std::size_t first = days.size() > count ? days.size() - count : 0;
  for (std::size_t i = first; i < days.size(); ++i) sum.add(days[i].totals);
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
  std::optional<std::uint64_t> stopped_ms;
};

struct Interval {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
};

}  // namespace

void Totals::add(const Totals& other) {
  busy_ms += other.busy_ms;
  idle_ms += other.idle_ms;
  for (const auto& [name, ms] : other.class_ms) class_ms[name] += ms;
  unclassified_ms += other.unclassified_ms;
  stretches += other.stretches;
  longest_ms = std::max(longest_ms, other.longest_ms);
  pings += other.pings;
  answered += other.answered;
  const auto middle =
      return_ms.insert(return_ms.end(), other.return_ms.begin(), other.return_ms.end());
  std::inplace_merge(return_ms.begin(), middle, return_ms.end());
}

std::optional<std::uint64_t> Totals::median_return_ms() const {
  return nearest_rank(return_ms, 50);
}

std::optional<std::uint64_t> Totals::p90_return_ms() const { return nearest_rank(return_ms, 90); }

struct FigureBuilder::Work {
  std::uint64_t now = 0;
  Calendar calendar;
  unsigned shown_days = 0;
  std::vector<DayFigures> days;  // every covered day, oldest first
  std::vector<DayTimeline> timeline;
  std::vector<std::uint64_t> pending_pings;   // sent since the last stretch ended
  std::vector<SteeringSet> pending_steering;  // set since the last stretch ended
  // The busy spans still open: each since a return to work or a start, and
  // at most until the resident stopped. The next stretch ends them all.
  std::vector<OpenBusy> busy;
  std::vector<Interval> idle;  // the stretches within the covered days
  std::uint64_t latest_ms = 0;
  std::uint64_t events = 0;
  std::optional<std::uint64_t> first_ms;

  Work(std::uint64_t now_ms, Calendar cal, unsigned shown) : now(now_ms), calendar(std::move(cal)) {
    shown_days = std::clamp(shown, 1u, MAX_FIGURE_DAYS);
    lay_out_days(std::max(shown_days, MONTH_DAYS));
  }

  void lay_out_days(unsigned count) {
    LocalDay day = calendar(now);
    days.push_back(DayFigures{day, {}});
    while (days.size() < count && day.start_ms > 0) {
      day = calendar(day.start_ms - 1);
      // A calendar that does not step back would loop for ever.
      if (day.end_ms > days.back().day.start_ms || day.start_ms >= days.back().day.start_ms) break;
      days.push_back(DayFigures{day, {}});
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

  // Adds the span to each covered day it crosses, cut at midnights.
  void add_span(SpanKind kind, std::uint64_t from, std::uint64_t to) {
    from = std::max(from, covered_from());
    to = std::min(to, covered_to());
    while (from < to) {
      DayFigures* day = day_of(from);
      const std::uint64_t end = std::min(to, day->day.end_ms);
      if (kind == SpanKind::Busy) day->totals.busy_ms += end - from;
      if (kind == SpanKind::Idle) day->totals.idle_ms += end - from;
      if (DayTimeline* row = row_of(*day)) row->spans.push_back(Span{kind, from, end});
      from = end;
    }
  }

  void add_mark(MarkKind kind, std::uint64_t at, bool answered) {
    DayFigures* day = day_of(at);
    if (day == nullptr) return;
    if (DayTimeline* row = row_of(*day)) row->marks.push_back(Mark{kind, at, answered});
  }

  // Ends the open busy spans at `at`: the agent was idle from then on.
  void end_busy(std::uint64_t at) {
    for (const OpenBusy& open : busy) {
      const std::uint64_t end = std::min(at, open.stopped_ms.value_or(at));
      if (end > open.since_ms) add_span(SpanKind::Busy, open.since_ms, end);
    }
    busy.clear();
  }

  void on(const Started& e) {
    // A new process steers from scratch. What the agent did while no
    // resident watched is unknown: a span open when the last one stopped
    // ends there at the latest, and a new one opens now. A span open with
    // no stop seen (a crash) runs on.
    pending_steering.clear();
    if (busy.empty() || busy.back().stopped_ms) busy.push_back(OpenBusy{e.at_ms, std::nullopt});
  }

  void on(const Stopped& e) {
    for (OpenBusy& open : busy) {
      if (!open.stopped_ms) open.stopped_ms = e.at_ms;
    }
    pending_steering.clear();
  }

  void on(const PingSent& e) {
    if (DayFigures* day = day_of(e.at_ms)) ++day->totals.pings;
    pending_pings.push_back(e.at_ms);
  }

  // A held-back ping is no ping sent.
  void on(const PingHeld&) {}

  void on(const Paused& e) { pending_steering.push_back(SteeringSet{e.at_ms, std::nullopt}); }
  void on(const Delayed& e) { pending_steering.push_back(SteeringSet{e.at_ms, e.minutes}); }

  void on(const StretchEnded& e) {
    end_busy(e.from_ms);
    add_span(SpanKind::Idle, e.from_ms, e.to_ms);
    if (e.to_ms > covered_from()) idle.push_back(Interval{e.from_ms, e.to_ms});
    if (DayFigures* day = day_of(e.to_ms)) {
      ++day->totals.stretches;
      day->totals.longest_ms = std::max(day->totals.longest_ms, e.to_ms - e.from_ms);
    }
    const bool drew_return = settle_pings(e);
    if (e.returned) add_mark(MarkKind::Return, e.to_ms, drew_return);
    shade_steering(e.from_ms, e.to_ms);
    if (e.returned) busy.push_back(OpenBusy{e.to_ms, std::nullopt});
  }

  // Ties the pings sent since the last stretch ended to this one: its last
  // ping is answered when a return to work ended it. A ping sent before the
  // stretch began belongs to a stretch the history never saw end. Whether
  // the stretch drew its return after a ping.
  bool settle_pings(const StretchEnded& e) {
    std::optional<std::uint64_t> last;
    for (const std::uint64_t at : pending_pings) {
      if (at >= e.from_ms && at <= e.to_ms) last = at;
    }
    const bool answered = e.returned && last.has_value();
    for (const std::uint64_t at : pending_pings)
      add_mark(MarkKind::Ping, at, answered && at == *last);
    pending_pings.clear();
    if (!answered) return false;
    if (DayFigures* day = day_of(*last)) {
      ++day->totals.answered;
      day->totals.return_ms.push_back(e.to_ms - *last);
    }
    return true;
  }

  // Shades the parts of the idle span [from, to) that a pause or a delay
  // steered: each lasts until the next one replaces it; a delay also ends
  // its minutes after the stretch began.
  void shade_steering(std::uint64_t from, std::uint64_t to) {
    for (std::size_t i = 0; i < pending_steering.size(); ++i) {
      const SteeringSet& s = pending_steering[i];
      const std::uint64_t start = std::max(s.at_ms, from);
      std::uint64_t end = i + 1 < pending_steering.size() ? pending_steering[i + 1].at_ms : to;
      end = std::min(end, to);
      if (s.delay_minutes) end = std::min(end, from + *s.delay_minutes * MINUTE_MS);
      if (end > start) add_span(s.delay_minutes ? SpanKind::Delayed : SpanKind::Paused, start, end);
    }
    pending_steering.clear();
  }

  // The class holds the idle time within the span the fold measured.
  void on(const Folded& e) {
    const std::uint64_t span_ms = std::min(e.secs * 1000, e.until_ms);
    const std::uint64_t from = e.until_ms - span_ms;
    auto first =
        std::lower_bound(idle.begin(), idle.end(), from,
                         [](const Interval& i, std::uint64_t at) { return i.to_ms <= at; });
    for (auto i = first; i != idle.end() && i->from_ms < e.until_ms; ++i) {
      file_under(e.class_name, std::max(i->from_ms, from), std::min(i->to_ms, e.until_ms));
    }
  }

  void file_under(const std::string& name, std::uint64_t from, std::uint64_t to) {
    from = std::max(from, covered_from());
    to = std::min(to, covered_to());
    while (from < to) {
      DayFigures* day = day_of(from);
      const std::uint64_t end = std::min(to, day->day.end_ms);
      day->totals.class_ms[name] += end - from;
      from = end;
    }
  }

  void add(const HistoryEvent& event) {
    ++events;
    const std::uint64_t at = event_at(event);
    first_ms = std::min(first_ms.value_or(at), at);
    latest_ms = std::max(latest_ms, at);
    std::visit([this](const auto& e) { on(e); }, event);
  }

  // What the history has not ended yet: an open busy span, the stretch a
  // running resident sees, the pings sent in it.
  void close(const LiveView& live) {
    if (live.running && live.idle_since_ms) {
      end_busy(*live.idle_since_ms);
      add_span(SpanKind::Idle, *live.idle_since_ms, now);
      shade_steering(*live.idle_since_ms, now);
    } else if (live.running) {
      end_busy(now);
    } else {
      end_busy(offline_busy_end());
    }
    for (const std::uint64_t at : pending_pings) add_mark(MarkKind::Ping, at, false);
    pending_pings.clear();
  }

  // Read from the file alone, work since the last return went on until
  // the latest event at most, and ended a minute before the first ping of
  // a stretch still open: the first ping comes BASE_MS into a stretch at
  // the earliest.
  std::uint64_t offline_busy_end() const {
    if (pending_pings.empty()) return latest_ms;
    const std::uint64_t first = pending_pings.front();
    return std::min(latest_ms, first > BASE_MS ? first - BASE_MS : 0);
  }

  Figures finish(const LiveView& live) {
    close(live);
    for (DayFigures& day : days) settle_day(day.totals);
    Figures figures;
    figures.now_ms = now;
    figures.last_7 = sum_last(days, WEEK_DAYS);
    figures.last_30 = sum_last(days, MONTH_DAYS);
    days.erase(days.begin(), days.end() - std::min<std::ptrdiff_t>(shown_days, std::ssize(days)));
    figures.classes = classes_by_time(days);
    figures.days = std::move(days);
    figures.timeline = std::move(timeline);
    figures.events = events;
    figures.first_ms = first_ms;
    return figures;
  }

  static void settle_day(Totals& totals) {
    std::uint64_t classified = 0;
    for (const auto& [name, ms] : totals.class_ms) classified += ms;
    totals.unclassified_ms = totals.idle_ms - std::min(classified, totals.idle_ms);
    std::sort(totals.return_ms.begin(), totals.return_ms.end());
  }
};

FigureBuilder::FigureBuilder(std::uint64_t now, Calendar calendar, unsigned days)
    : work_(std::make_unique<Work>(now, std::move(calendar), days)) {}
FigureBuilder::~FigureBuilder() = default;
FigureBuilder::FigureBuilder(FigureBuilder&&) noexcept = default;
FigureBuilder& FigureBuilder::operator=(FigureBuilder&&) noexcept = default;

void FigureBuilder::add(const HistoryEvent& event) { work_->add(event); }

Figures FigureBuilder::finish(const LiveView& live) && { return work_->finish(live); }

std::optional<double> share_answered(const Totals& totals) {
  if (totals.pings == 0) return std::nullopt;
  return static_cast<double>(totals.answered) / static_cast<double>(totals.pings);
}

Figures compute_figures(const std::vector<HistoryEvent>& events, std::uint64_t now,
                        const Calendar& calendar, unsigned days, const LiveView& live) {
  FigureBuilder builder(now, calendar, days);
  for (const HistoryEvent& event : events) builder.add(event);
  return std::move(builder).finish(live);
}

}  // namespace kelto

// figure_words: the wordings of the figures that the owner's page and the
// terminal table share: a day's label, a share answered, a return time, the
// one-line summary of a span, a word on a young history, and how idle time
// is split for showing (a few classes by name, the rest as "other
// classes", then the wait on the owner, then unclassified). Pure;
// durations are ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/figures.hpp"

namespace kelto {

// At most this many classes are shown by name; a legend or a table with
// more stops being read at a glance.
constexpr std::size_t NAMED_CLASSES = 5;

// A count with its noun: "1 ping", "3 pings".
std::string plural(std::uint64_t count, std::string_view one, std::string_view many);

// A day's date in the parts its labels show: for 2026-12-14, a Monday,
// "Mon", 14, "Dec" and 2026. None for a date that is no YYYY-MM-DD date.
struct DayParts {
  std::string_view weekday;  // of a static table, as `month`
  unsigned mday = 0;
  std::string_view month;
  unsigned year = 0;
  bool operator==(const DayParts&) const = default;
};
std::optional<DayParts> day_parts(const LocalDay& day);
// "Mon 14 Dec" for 2026-12-14; with_year: "Mon 14 Dec 2026". A date that is
// no YYYY-MM-DD date is shown as it is.
std::string day_label(const LocalDay& day, bool with_year = false);
// The days from first to last, as a row of a week names them: "7–13 Dec",
// "30 Nov – 6 Dec", "28 Dec 2026 – 3 Jan 2027"; one day alone, "15 Dec".
// A date that is no YYYY-MM-DD date is shown as it is.
std::string days_label(const LocalDay& first, const LocalDay& last);
// The share answered in whole percent: never 100 while a ping went
// unanswered nor 0 once one was answered; none without pings.
std::optional<unsigned> share_percent(const Totals& totals);
// That share in words, "39 %".
std::optional<std::string> share_words(const Totals& totals);
// A time from a ping to a return, to the second: "4m10s".
std::string return_words(std::uint64_t ms);
// "in the last 30 days"; of one day, "today".
std::string in_last_days_words(std::size_t days);
// The days the figures cover: "The last 30 days: Mon 16 Nov to Tue 15 Dec
// 2026 (history kept since Wed 2 Dec)."; the history's start only when it
// falls after the first day; one day, "Today: Tue 15 Dec 2026.". Empty
// without days.
std::string covered_words(const Figures& figures);
// When the history began less than a day before now, a plain word that it
// is young, for a reader who would otherwise wonder at empty days: "Little
// history yet: kelto began keeping it 4m ago. The days fill in as it paces
// the agent." None for an older history or none at all.
std::optional<std::string> early_words(const Figures& figures);
// The days a table lists: those from the day the history began on, since
// the days before it are empty for want of a history, not of work; all of
// them when the history began before the first.
std::span<const DayFigures> table_days(const Figures& figures);
// What a span comes to, in a line that follows its name ("Last 7 days: "):
// "31 pings, 12 answered (39 %), median 4m10s to return; busy 20h0m, idle
// 6h0m, 2h0m of it filed under classes.", durations as humanize_days words.
std::string summary_line(const Totals& totals);

// How idle time is split for showing: the named classes, most time first,
// then "other classes" when there are more, then the time waiting on the
// owner when there is some, then unclassified.
struct IdleParts {
  std::vector<std::string> named;
  bool other = false;
  bool owner = false;  // some of the time was spent waiting on the owner
  bool operator==(const IdleParts&) const = default;
};
IdleParts idle_parts(const Figures& figures);
// The names of the parts in that order: the classes, "other classes",
// "waiting on the owner", "unclassified".
std::vector<std::string> idle_part_names(const IdleParts& parts);
// The idle ms of each part of a span, in that order.
std::vector<std::uint64_t> idle_split(const IdleParts& parts, const Totals& totals);

}  // namespace kelto

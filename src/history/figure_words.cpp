/*
 * Words the plain figures: day and range labels, the share answered, a line that sums up some
 * totals, and notes on how far the history reaches. The labels get their pieces from day_parts and
 * fall back on the raw date when it cannot be read. Idle time is split in two steps: idle_parts
 * decides from all the figures which parts exist, then idle_part_names and idle_split list names
 * and amounts in the same order, so that several totals can stand side by side under one set of
 * names.
 */
#include "history/figure_words.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "duration.hpp"
#include "text.hpp"
#include "time_units.hpp"

namespace kelto {

namespace {

// Starts at Sunday as 0; day_parts takes the weekday modulo 7, so a 7 reads as Sunday too.
constexpr std::string_view WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string pings_clause(const Totals& totals) {
  if (totals.pings == 0) return "no pings";
  std::string out = plural(totals.pings, "ping", "pings");
  if (totals.answered == 0) return out + ", none answered";
  // At least one ping is certain here, so share_words has a value and the empty fallback goes
  // unused. 12 answered of 40 read "40 pings, 12 answered (30 %)".
  out += fmt::format(", {} answered ({})", totals.answered, share_words(totals).value_or(""));
  if (const auto median = totals.median_return_ms()) {
    out += fmt::format(", median {} to return", return_words(*median));
  }
  return out;
}

std::string time_clause(const Totals& totals) {
  std::string out = fmt::format("busy {}", humanize_days(totals.busy_ms));
  // The clause stops at the first zero, so it reads "busy 2h 35m, never idle" and lists no empty
  // amounts after it.
  if (totals.idle_ms == 0) return out + ", never idle";
  out += fmt::format(", idle {}", humanize_days(totals.idle_ms));
  const std::uint64_t filed = totals.filed_ms();
  if (filed == 0) return out + ", none of it filed under classes";
  return out + fmt::format(", {} of it filed under classes", humanize_days(filed));
}

}  // namespace

std::string plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

std::optional<DayParts> day_parts(const LocalDay& day) {
  const std::string_view date = day.date;
  // The length is tested first, which keeps the index reads here and the substr calls below within
  // the text.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const auto year = parse_digits(date.substr(0, 4));
  const auto month = parse_digits(date.substr(5, 2), 12);
  const auto mday = parse_digits(date.substr(8, 2), 31);
  // A month of 0 must not pass: it would read MONTHS before its first entry.
  if (!year || !month || !mday || *month == 0 || *mday == 0) return std::nullopt;
  return DayParts{WEEKDAYS[day.weekday % 7], static_cast<unsigned>(*mday), MONTHS[*month - 1],
                  static_cast<unsigned>(*year)};
}

std::string day_label(const LocalDay& day, bool with_year) {
  const auto parts = day_parts(day);
  if (!parts) return day.date;
  std::string out = fmt::format("{} {} {}", parts->weekday, parts->mday, parts->month);
  if (with_year) out += fmt::format(" {:04}", parts->year);
  return out;
}

std::string days_label(const LocalDay& first, const LocalDay& last) {
  const auto from = day_parts(first);
  const auto to = day_parts(last);
  if (!from || !to) return first.date == last.date ? first.date : first.date + " – " + last.date;
  if (first.date == last.date) return fmt::format("{} {}", to->mday, to->month);
  // The year is compared before the month, since the same month of two years must not collapse
  // into one. Within a year the shared part is written once: "28 Feb – 6 Mar" across months, "3–9
  // Mar" inside one.
  if (from->year != to->year) {
    return fmt::format("{} {} {} – {} {} {}", from->mday, from->month, from->year, to->mday,
                       to->month, to->year);
  }
  if (from->month != to->month) {
    return fmt::format("{} {} – {} {}", from->mday, from->month, to->mday, to->month);
  }
  return fmt::format("{}–{} {}", from->mday, to->mday, to->month);
}

std::optional<unsigned> share_percent(const Totals& totals) {
  // None rather than 0 keeps "nothing sent" apart from "none answered", and avoids a division by
  // zero.
  if (totals.pings == 0) return std::nullopt;
  const double percent =
      100.0 * static_cast<double>(totals.answered) / static_cast<double>(totals.pings);
  auto whole = static_cast<unsigned>(std::lround(percent));
  // 199 of 200 is not "all", and 1 of 300 is not "none".
  if (totals.answered < totals.pings) whole = std::min(whole, 99u);
  if (totals.answered > 0) whole = std::max(whole, 1u);
  return whole;
}

std::optional<std::string> share_words(const Totals& totals) {
  const auto percent = share_percent(totals);
  if (!percent) return std::nullopt;
  return fmt::format("{} %", *percent);
}

// The division drops the part of a second: 59,999 ms counts as 59 s.
std::string return_words(std::uint64_t ms) { return precise_duration(ms / 1000); }

std::string in_last_days_words(std::size_t days) {
  return days == 1 ? "today" : fmt::format("in the last {} days", days);
}

std::string covered_words(const Figures& figures) {
  if (figures.days.empty()) return "";
  const auto& first = figures.days.front().day;
  const auto& last = figures.days.back().day;
  if (figures.days.size() == 1) return fmt::format("Today: {}.", day_label(last, true));
  // A shared year is written once, with the last day.
  const bool same_year = first.date.substr(0, 4) == last.date.substr(0, 4);
  std::string out = fmt::format("The last {} days: {} to {}", figures.days.size(),
                                day_label(first, !same_year), day_label(last, true));
  // The days before it are empty for that reason, not for want of work.
  const auto began =
      std::find_if(figures.days.begin() + 1, figures.days.end(), [&](const auto& day) {
        // The search starts at the second day: a history that begins on the first day shown, or
        // before it, needs no note. Without first_ms no day matches.
        return figures.first_ms && *figures.first_ms >= day.day.start_ms &&
               *figures.first_ms < day.day.end_ms;
      });
  if (began != figures.days.end())
    out += fmt::format(" (history kept since {})", day_label(began->day));
  return out + ".";
}

std::optional<std::string> early_words(const Figures& figures) {
  // A first_ms later than now_ms is turned away before the subtraction, which could not give a
  // meaningful age for it.
  if (!figures.first_ms || *figures.first_ms > figures.now_ms ||
      figures.now_ms - *figures.first_ms >= DAY_MS) {
    return std::nullopt;
  }
  return fmt::format(
      "Little history yet: kelto began keeping it {} ago. The days fill in as it paces the "
      "agent.",
      humanize(figures.now_ms - *figures.first_ms));
}

std::span<const DayFigures> table_days(const Figures& figures) {
  std::span<const DayFigures> days(figures.days);
  if (!figures.first_ms) return days;
  const auto began = std::find_if(days.begin(), days.end(), [&](const DayFigures& day) {
    // Comparing with the end alone finds the first day when the history began before it, so all
    // days are kept. A start in the third of 7 days leaves the last 5. The result is a view into
    // figures.days and must not outlive it.
    return *figures.first_ms < day.day.end_ms;
  });
  return days.subspan(static_cast<std::size_t>(began - days.begin()));
}

std::string summary_line(const Totals& totals) {
  return fmt::format("{}; {}.", pings_clause(totals), time_clause(totals));
}

IdleParts idle_parts(const Figures& figures) {
  IdleParts parts;
  const auto& classes = figures.classes;
  // One class left over is shown by its name rather than as "other classes".
  const std::size_t named = classes.size() <= NAMED_CLASSES + 1 ? classes.size() : NAMED_CLASSES;
  // The order of the classes decides which are named; with NAMED_CLASSES + 2 of them, the last two
  // go under "other classes".
  parts.named.assign(classes.begin(), classes.begin() + static_cast<std::ptrdiff_t>(named));
  parts.other = named < classes.size();
  // The last 7 and 30 days may reach before the days shown and hold classes
  // none of them has.
  for (const auto& day : figures.days) parts.owner = parts.owner || day.totals.owner_ms != 0;
  // The flags only turn from false to true here, so one window with such time is enough to give
  // the part its place for all of them.
  for (const Totals* totals : {&figures.last_7, &figures.previous_7, &figures.last_30}) {
    parts.owner = parts.owner || totals->owner_ms != 0;
    for (const auto& [name, ms] : totals->class_ms) {
      const bool shown =
          std::find(parts.named.begin(), parts.named.end(), name) != parts.named.end();
      if (ms != 0 && !shown) parts.other = true;
    }
  }
  return parts;
}

std::vector<std::string> idle_part_names(const IdleParts& parts) {
  // idle_split fills its amounts in this order; change both together, or amounts land under the
  // wrong names.
  std::vector<std::string> names = parts.named;
  if (parts.other) names.emplace_back("other classes");
  if (parts.owner) names.emplace_back("waiting on the owner");
  names.emplace_back("unclassified");
  return names;
}

std::vector<std::uint64_t> idle_split(const IdleParts& parts, const Totals& totals) {
  std::vector<std::uint64_t> split;
  std::uint64_t named_ms = 0;
  for (const auto& name : parts.named) {
    const auto found = totals.class_ms.find(name);
    // A class these totals lack gets a 0 rather than being skipped, which would shift the amounts
    // after it.
    split.push_back(found == totals.class_ms.end() ? 0 : found->second);
    named_ms += split.back();
  }
  std::uint64_t all_ms = 0;
  for (const auto& entry : totals.class_ms) all_ms += entry.second;
  // With 60 minutes in classes and 55 of them named, 5 are left for the others. The min keeps the
  // unsigned difference from wrapping below 0.
  if (parts.other) split.push_back(all_ms - std::min(named_ms, all_ms));
  // The parts, not these totals, decide whether the place exists, so it may well hold 0.
  if (parts.owner) split.push_back(totals.owner_ms);
  split.push_back(totals.unclassified_ms());
  return split;
}

}  // namespace kelto

/*
 * Turns the figures' totals into the sentences and table cells that say whether the pings help.
 * The headline runs effect_of over the last 30 days, hands the result to answer, and picks one of
 * three wordings by the finding and by the comparison behind it. The step tables share one
 * builder, which is given a function that words a row; the week table sets two effects side by
 * side. An absent optional stands for nothing to tell and passes through the small wording
 * functions until a table leaves the cell without a value or puts "too few" there.
 */
#include "history/effect_words.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "duration.hpp"
#include "history/figure_words.hpp"
#include "time_units.hpp"

namespace kelto {

namespace {

// A ratio to two figures: "0.62", "3.1", "12".
std::string ratio_words(double value) {
  // The limits sit where rounding would add a digit: 9.96 to one decimal would read "10.0", so it
  // is worded "10", and 0.996 to two would read "1.00", so it becomes "1.0".
  if (value >= 9.95) return fmt::format("{:.0f}", value);
  if (value >= 0.995) return fmt::format("{:.1f}", value);
  return fmt::format("{:.2f}", value);
}

// A share in whole percent, never "0" above nothing nor "100" below all.
long whole_percent(double share) {
  long whole = std::lround(100 * share);
  // Rounding alone would turn 0.004 into 0 and 0.997 into 100; these two steps make them 1 and 99.
  // A share of exactly 0 or 1 passes both unchanged.
  if (share > 0) whole = std::max(whole, 1L);
  if (share < 1) whole = std::min(whole, 99L);
  return whole;
}

// "+30 points", "-1 point".
std::string points_words(double value) {
  const long whole = std::lround(value);
  // The sign is chosen after rounding, so 0.4 and -0.4 both read "0 points"; a negative number
  // brings its own minus.
  const std::string sign = whole > 0 ? "+" : "";
  return fmt::format("{}{} {}", sign, whole, whole == 1 || whole == -1 ? "point" : "points");
}

// Rounds and signs as points_words does, without the unit, for the bounds of an interval.
std::string signed_points(double value) {
  const long whole = std::lround(value);
  return whole > 0 ? fmt::format("+{}", whole) : fmt::format("{}", whole);
}

// "The 300 s and 900 s repeats pings show no sign of helping."
std::string silent_words(const std::vector<PingStep>& steps) {
  // The empty string lets callers append the result without a test, and the sentence below brings
  // its own leading space.
  if (steps.empty()) return "";
  std::string names;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Three steps read "60 s, 120 s and 300 s".
    if (i != 0) names += i + 1 == steps.size() ? " and " : ", ";
    names += step_label(steps[i]);
  }
  return fmt::format(" The {} pings show no sign of helping on their own.", names);
}

// Reads lift.ratio unchecked, so it relies on headline calling it only once answer has found
// enough to tell.
std::string lift_evidence(const LiftFigure& lift) {
  const Estimate& ratio = *lift.ratio;
  // With an infinite ratio there is no figure to quote, so the lower bound speaks for it: a low of
  // 2.4 reads "at least 2.4 times as often".
  const std::string how_often =
      std::isinf(ratio.value) ? fmt::format("at least {} times as often", ratio_words(ratio.low))
                              : fmt::format("{} times as often", ratio_words(ratio.value));
  // The upper bound has its own test, because infinity there means no bound and would otherwise be
  // printed as "inf".
  const std::string interval =
      std::isinf(ratio.high)
          ? fmt::format("95 % interval {} or more", ratio_words(ratio.low))
          : fmt::format("95 % interval {} to {}", ratio_words(ratio.low), ratio_words(ratio.high));
  return fmt::format(
      "in the minute after a ping the agent went back to work {} as in the minute just before "
      "it ({}; {} in the last 30 days).",
      how_often, interval, plural(lift.pings, "ping", "pings"));
}

Headline lift_headline(const Effect& effect, const Answer& said) {
  const LiftFigure& lift = *effect.all.lift;
  if (said.finding == Finding::Helps) {
    // Not randomized: evidence that they help, not a measure of how much.
    return {"Pings seem to help:", lift_evidence(lift) + silent_words(said.silent_steps)};
  }
  std::string rest = lift_evidence(lift);
  // A ratio of 0.8 gets the added sentence, one of 1.2 whose interval still holds 1 does not.
  if (lift.ratio->value < 1) {
    rest +=
        " Returns grow rarer as a wait ages, so this comparison leans against the ping: a "
        "fair test (KELTO_PING_HOLDOUT) can tell more.";
  }
  return {"No sign yet that pings help:", rest};
}

// Reads difference_points unchecked and divides by sent and held, so it may run only when the
// holdout has enough pings on both sides; headline goes by said.randomized for that.
Headline holdout_headline(const Effect& effect, const Answer& said) {
  const HoldoutFigure& holdout = effect.all.holdout;
  const Estimate& difference = *holdout.difference_points;
  const double sent =
      static_cast<double>(holdout.sent_returned) / static_cast<double>(holdout.sent);
  const double held =
      static_cast<double>(holdout.held_returned) / static_cast<double>(holdout.held);
  const long whole = std::lround(difference.value);
  // The gap is worded from the rounded difference: 30.4 gives "30 points more", -1.2 gives "1
  // point fewer", and 0.3 stays "about the same". A negative is turned round before the cast,
  // since plural takes an unsigned count.
  std::string gap = "about the same";
  if (whole > 0) gap = plural(static_cast<std::uint64_t>(whole), "point more", "points more");
  if (whole < 0) gap = plural(static_cast<std::uint64_t>(-whole), "point fewer", "points fewer");
  std::string rest = fmt::format(
      "in the fair test, {} % of the pings sent were followed by a return to work within a "
      "minute, against {} % of those held back at random: {} (95 % interval {} to {} points; "
      "{} sent, {} held back in the last 30 days).",
      whole_percent(sent), whole_percent(held), gap, signed_points(difference.low),
      signed_points(difference.high), holdout.sent, holdout.held);
  // The default takes NoSign; headline has dealt with TooFew before this is reached.
  switch (said.finding) {
    case Finding::Helps:
      return {"Pings help:", rest + silent_words(said.silent_steps)};
    case Finding::Hinders:
      return {"Pings seem to keep the agent from its work:", rest};
    default:
      return {"No sign yet that pings help:", rest};
  }
}

// Counts the pings and returns of the lift, not of the holdout, so the minimums it quotes are the
// lift's. Twelve pings with two returns before them and one after read "12 pings in the last 30
// days, with 3 returns to work around them".
Headline too_few_headline(const Effect& effect) {
  const LiftFigure& lift = *effect.all.lift;
  if (lift.pings == 0) {
    return {"Too few pings yet to tell whether they help:", "none in the last 30 days."};
  }
  const std::uint64_t returns = lift.before_returns + lift.after_returns;
  return {"Too few pings yet to tell whether they help:",
          fmt::format("{} in the last 30 days, with {} around {}; the comparison needs {} pings "
                      "and {} returns.",
                      plural(lift.pings, "ping", "pings"),
                      returns == 0 ? "no return to work"
                                   : plural(returns, "return to work", "returns to work"),
                      lift.pings == 1 ? "it" : "them", MIN_LIFT_PINGS, MIN_LIFT_RETURNS)};
}

// "14:05" today, else "Mon 14 Dec 22:10", as the figures' calendar has it.
std::string local_time_words(const Figures& figures, std::uint64_t at) {
  for (const DayFigures& day : figures.days) {
    // A day holds its start but not its end, so a moment on the boundary belongs to the day that
    // begins there.
    if (at < day.day.start_ms || at >= day.day.end_ms) continue;
    const std::uint64_t offset = at - day.day.start_ms;
    const std::string clock =
        fmt::format("{:02}:{:02}", offset / HOUR_MS, offset % HOUR_MS / MINUTE_MS);
    // Compares addresses, which works because the loop takes references into the vector; a copy of
    // the day would never match.
    if (&day == &figures.days.back()) return clock;
    return fmt::format("{} {}", day_label(day.day), clock);
  }
  return "before the days shown";
}

std::optional<std::string> percent_cell(const std::optional<Estimate>& share) {
  if (!share) return std::nullopt;
  return fmt::format("{} %", whole_percent(share->value));
}

}  // namespace

std::string step_label(std::optional<PingStep> step) {
  if (!step) return "All pings";
  // AfterDelay leaves the switch for the last return, which also covers a value outside the enum.
  // silent_words puts "pings" behind these labels, so a change here alters the headline as well as
  // the tables.
  switch (*step) {
    case PingStep::First:
      return "60 s";
    case PingStep::Second:
      return "120 s";
    case PingStep::Third:
      return "300 s";
    case PingStep::Repeat:
      return "900 s repeats";
    case PingStep::AfterDelay:
      break;
  }
  return "after a delay";
}

Headline headline(const Figures& figures) {
  const Effect effect = effect_of(figures.last_30);
  const Answer said = answer(effect);
  // TooFew is sorted out first, since the other two wordings read optionals that may be empty when
  // there is too little to tell.
  if (said.finding == Finding::TooFew) return too_few_headline(effect);
  return said.randomized ? holdout_headline(effect, said) : lift_headline(effect, said);
}

std::optional<std::string> owner_wait_words(const Figures& figures) {
  const auto since = figures.owner_wait_since_ms;
  if (!since) return std::nullopt;
  // A wait that begins after now_ms counts as 0; the unsigned subtraction would otherwise wrap to
  // a huge duration.
  const std::uint64_t waited = figures.now_ms > *since ? figures.now_ms - *since : 0;
  return fmt::format(
      "Waiting on its owner since {} ({}): it said it is done, or its owner paused the pings; no "
      "ping goes out until work resumes.",
      local_time_words(figures, *since), humanize_days(waited));
}

std::optional<std::string> lift_words(const std::optional<LiftFigure>& lift) {
  // None covers two cases, pings without a lift and a lift without a ratio; a caller that must
  // tell them apart looks at the optional first, as lift_cells does.
  if (!lift || !lift->ratio) return std::nullopt;
  if (std::isinf(lift->ratio->value)) return fmt::format("≥ {}×", ratio_words(lift->ratio->low));
  return fmt::format("{}×", ratio_words(lift->ratio->value));
}

std::optional<std::string> lift_interval_words(const std::optional<LiftFigure>& lift) {
  if (!lift || !lift->ratio) return std::nullopt;
  const Estimate& ratio = *lift->ratio;
  if (std::isinf(ratio.high)) return fmt::format("{} or more", ratio_words(ratio.low));
  return fmt::format("{} to {}", ratio_words(ratio.low), ratio_words(ratio.high));
}

std::optional<std::string> share_cell(const std::optional<Estimate>& share) {
  return percent_cell(share);
}

std::optional<std::string> share_interval_words(const std::optional<Estimate>& share) {
  if (!share) return std::nullopt;
  // The bounds are rounded without the limits of whole_percent, so they may read 0 or 100: 0.003
  // to 0.172 gives "0 to 17 %".
  return fmt::format("{} to {} %", std::lround(100 * share->low), std::lround(100 * share->high));
}

std::optional<std::string> difference_words(const HoldoutFigure& holdout) {
  if (!holdout.difference_points) return std::nullopt;
  return points_words(holdout.difference_points->value);
}

std::optional<std::string> difference_interval_words(const HoldoutFigure& holdout) {
  if (!holdout.difference_points) return std::nullopt;
  return fmt::format("{} to {}", signed_points(holdout.difference_points->low),
                     signed_points(holdout.difference_points->high));
}

namespace {

using Cells = std::vector<std::optional<std::string>>;

std::optional<std::string> median_cell(const StepEffect& step) {
  if (!step.median_return_ms) return std::nullopt;
  return return_words(*step.median_return_ms);
}

// A table of a row per step, then all pings, each as `cells` words it.
FigureTable steps_table(std::string caption, std::vector<std::string> heads, const Figures& figures,
                        Cells (*cells)(const StepEffect&)) {
  // `cells` must return one cell per head, in the same order. Nothing here checks it, so a head
  // added in one of the callers needs a cell added in its row function.
  const Effect effect = effect_of(figures.last_30);
  FigureTable table{std::move(caption), "Step", "Step", std::move(heads), {}, 1};
  for (const StepEffect& step : effect.steps) {
    // One ping, sent or held back, is enough to bring this row in; the other steps keep theirs
    // even at zero.
    if (step.step == PingStep::AfterDelay && step.pings == 0 && step.holdout.held == 0) continue;
    table.rows.push_back({step_label(step.step), cells(step)});
  }
  table.rows.push_back({step_label(std::nullopt), cells(effect.all)});
  return table;
}

Cells share_cells(const StepEffect& step) {
  return {fmt::format("{}", step.pings), percent_cell(step.share), share_interval_words(step.share),
          median_cell(step)};
}

Cells lift_cells(const StepEffect& step) {
  // Without a lift both cells stay empty; "too few" is kept for a lift that exists but has no
  // ratio.
  if (!step.lift) return {std::nullopt, std::nullopt};
  return {lift_words(step.lift).value_or("too few"), lift_interval_words(step.lift)};
}

Cells holdout_cells(const StepEffect& step) {
  const HoldoutFigure& holdout = step.holdout;
  // wilson needs a number of pings above 0, so a step with nothing held back stops here.
  if (holdout.held == 0) return {std::string("0"), std::nullopt, std::nullopt, std::nullopt};
  return {fmt::format("{}", holdout.held),
          percent_cell(wilson(holdout.held_returned, holdout.held)),
          difference_words(holdout).value_or("too few"), difference_interval_words(holdout)};
}

}  // namespace

bool steps_shown(const Figures& figures) {
  for (const StepCounts& step : figures.last_30.steps) {
    // A step whose pings were all held back counts as well.
    if (step.pings + step.held != 0) return true;
  }
  return false;
}

bool weeks_shown(const Figures& figures) {
  const Totals& before = figures.previous_7;
  // Time alone is enough: a week without pings still has busy or idle time to compare.
  return before.busy_ms + before.idle_ms + before.pings + before.held != 0;
}

FigureTable step_table(const Figures& figures) {
  return steps_table("What each step of pings did, the last 30 days",
                     {"Pings", "Back within a minute", "95 % interval", "Median return"}, figures,
                     share_cells);
}

FigureTable lift_table(const Figures& figures) {
  return steps_table("Against the minute before each ping", {"Lift", "95 % interval"}, figures,
                     lift_cells);
}

FigureTable holdout_table(const Figures& figures) {
  FigureTable table = steps_table("Sent against held back at random",
                                  {"Held back", "Back, if held", "Sent less held", "95 % interval"},
                                  figures, holdout_cells);
  // steps_table adds the row of all pings in any case, so the rows are dropped here; the caption
  // and heads remain.
  if (figures.last_30.held == 0) table.rows.clear();
  return table;
}

namespace {

std::optional<std::string> duration_change(std::uint64_t now, std::uint64_t before) {
  // The smaller is taken from the larger so that the unsigned difference cannot wrap, and the sign
  // is written by hand: 3 hours after 5 gives a minus and 2 hours.
  if (now == before) return std::string("same");
  return now > before ? fmt::format("+{}", humanize_days(now - before))
                      : fmt::format("-{}", humanize_days(before - now));
}

std::optional<std::string> count_change(std::uint64_t now, std::uint64_t before) {
  if (now == before) return std::string("same");
  // From 0 there is no percentage to give, so the count stands in: 5 after 0 reads "+5". Otherwise
  // 12 after 8 is a ratio of 1.5 and reads "+50 %", and 6 after 8 reads "-25 %".
  if (before == 0) return fmt::format("+{}", now);
  const double ratio = static_cast<double>(now) / static_cast<double>(before);
  const long percent = std::lround(100 * (ratio - 1));
  return percent >= 0 ? fmt::format("+{} %", percent) : fmt::format("{} %", percent);
}

std::optional<std::string> duration_cell(std::uint64_t ms) {
  if (ms == 0) return std::nullopt;
  return humanize_days(ms);
}

}  // namespace

FigureTable week_table(const Figures& figures) {
  // The two windows are weighed separately, so one may have a lift to show while the other has too
  // few pings.
  const Effect now = effect_of(figures.last_7);
  const Effect before = effect_of(figures.previous_7);
  FigureTable table{"The last 7 days beside the 7 before them", "", "Week on week",
                    {"Last 7 days", "The 7 before", "Change"},  {}, 0};
  const auto& a = figures.last_7;
  const auto& b = figures.previous_7;
  table.rows.push_back(
      {"Pings",
       {fmt::format("{}", a.pings), fmt::format("{}", b.pings), count_change(a.pings, b.pings)}});
  std::optional<std::string> share_change;
  // Without pings in either window the change stays empty. Shares of 41.6 % and 35.4 % read 42 %
  // and 35 % and change by "+7 points", where the bare difference of 6.2 would read "+6".
  if (now.all.share && before.all.share) {
    // Between the shares as shown, so that the change reads as their difference.
    share_change = points_words(static_cast<double>(whole_percent(now.all.share->value) -
                                                    whole_percent(before.all.share->value)));
  }
  table.rows.push_back(
      {"Back within a minute",
       {percent_cell(now.all.share), percent_cell(before.all.share), share_change}});
  std::optional<std::string> lift_change;
  const auto& lift_a = now.all.lift->ratio;
  const auto& lift_b = before.all.lift->ratio;
  // The quotient needs two finite lifts and a divisor above 0: 1.8 after 1.2 reads "×1.5", while
  // an infinite lift on either side leaves the change empty.
  if (lift_a && lift_b && std::isfinite(lift_a->value) && std::isfinite(lift_b->value) &&
      lift_b->value > 0) {
    lift_change = fmt::format("×{}", ratio_words(lift_a->value / lift_b->value));
  }
  table.rows.push_back({"Lift",
                        {lift_words(now.all.lift).value_or("too few"),
                         lift_words(before.all.lift).value_or("too few"), lift_change}});
  table.rows.push_back({"Busy",
                        {duration_cell(a.busy_ms), duration_cell(b.busy_ms),
                         duration_change(a.busy_ms, b.busy_ms)}});
  table.rows.push_back({"Idle",
                        {duration_cell(a.idle_ms), duration_cell(b.idle_ms),
                         duration_change(a.idle_ms, b.idle_ms)}});
  // The parts are settled once and used for the names and both splits, so the three lists agree in
  // length and order and can share the index below.
  const IdleParts parts = idle_parts(figures);
  const auto names = idle_part_names(parts);
  const auto split_a = idle_split(parts, a);
  const auto split_b = idle_split(parts, b);
  for (std::size_t i = 0; i < names.size(); ++i) {
    table.rows.push_back({names[i],
                          {duration_cell(split_a[i]), duration_cell(split_b[i]),
                           duration_change(split_a[i], split_b[i])}});
  }
  table.rows.push_back(
      {"Not running", {duration_cell(a.off_ms()), duration_cell(b.off_ms()), std::nullopt}});
  return table;
}

}  // namespace kelto

// effect_words: the wordings of whether the pings help, which the owner's
// page and the terminal share: the sentence that answers it first, the
// wait on the owner, the steps' names, and the tables of the steps and of
// this week against the last, which the page and the terminal lay out
// each their way. Pure; durations are ms.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/effect.hpp"
#include "history/figures.hpp"
#include "history/tables.hpp"

namespace kelto {

// The sentence that answers whether the pings help over the last 30 days,
// with its evidence and how sure it is: a lead ("Pings help:") a page may
// set apart, then the rest. The holdout's comparison leads when it has
// enough, and only it says "Pings help:"; the lift, which cannot rule out
// returns that would have come anyway, says they seem to. Steps that show
// no sign of helping are named.
struct Headline {
  std::string lead;
  std::string rest;
  bool operator==(const Headline&) const = default;
};
Headline headline(const Figures& figures);

// Since when the agent has been waiting on its owner, when it is: "Waiting
// on its owner since 14:05 (2h 35m): it said it is done, or its owner
// paused the pings; no ping goes out until work resumes."
std::optional<std::string> owner_wait_words(const Figures& figures);

// "60 s", "120 s", "300 s", "900 s repeats", "after a delay"; none: "All pings".
std::string step_label(std::optional<PingStep> step);

// A lift as a cell: "3.1×", or "≥ 2.4×" when no return came before the
// pings; none when too few to tell.
std::optional<std::string> lift_words(const std::optional<LiftFigure>& lift);
// Its interval: "2.4 to 4.0", "2.4 or more".
std::optional<std::string> lift_interval_words(const std::optional<LiftFigure>& lift);
// A share and its interval: "42 %", "35 to 49 %".
std::optional<std::string> share_cell(const std::optional<Estimate>& share);
std::optional<std::string> share_interval_words(const std::optional<Estimate>& share);
// The holdout's difference: "+30 points", and "18 to 41".
std::optional<std::string> difference_words(const HoldoutFigure& holdout);
std::optional<std::string> difference_interval_words(const HoldoutFigure& holdout);

// Whether the tables of the steps have anything to show: a ping of the
// last 30 days, sent or held back, whose minute has been seen.
bool steps_shown(const Figures& figures);
// Whether this week against the last has anything to set beside: kelto
// saw some of the 7 days before the last 7.
bool weeks_shown(const Figures& figures);

// The tables of the steps over the last 30 days, a row per step then all
// pings, the row of the pings that end a delay only when there are some,
// cut in three so that each fits a terminal: the pings, the share back
// within the reward window with its interval and the median time to that
// return; the lift with its interval; and the holdout's pings held back,
// their share back and the difference (no rows without a held-back ping).
FigureTable step_table(const Figures& figures);
FigureTable lift_table(const Figures& figures);
FigureTable holdout_table(const Figures& figures);
// The last 7 days beside the 7 before them, with the change: pings, the
// share back within the window, the lift, busy and idle time, the idle
// time of each part (idle_parts), and the time kelto was not running.
FigureTable week_table(const Figures& figures);

}  // namespace kelto

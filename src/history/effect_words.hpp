// effect_words: the wordings of whether the pings help, which the owner's
// page and the terminal share: the sentence that answers it first, the
// wait on the owner, the steps' names, and the cells of the table of steps
// and of this week against the last. Pure; durations are ms.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/effect.hpp"
#include "history/figures.hpp"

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

// A table's words: a row of cells under heads, none for an empty cell.
struct WordRow {
  std::string label;
  std::vector<std::optional<std::string>> cells;
  bool operator==(const WordRow&) const = default;
};
struct WordTable {
  std::string caption;
  std::string row_head;
  std::vector<std::string> heads;
  std::vector<WordRow> rows;
  std::size_t totals = 0;  // the last rows, which sum the others
  bool operator==(const WordTable&) const = default;
};

// Per step over the last 30 days, then all pings: pings, the share back
// within the reward window with its interval, the median time to that
// return, the lift with its interval, and with a holdout the pings held
// back, their share and the difference.
WordTable step_table(const Figures& figures);
// The last 7 days beside the 7 before them, with the change: pings, the
// share back within the window, the lift, busy and idle time, and the idle
// time of each part (idle_parts).
WordTable week_table(const Figures& figures);

}  // namespace kelto

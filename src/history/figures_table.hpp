// figures_table: the figures as plain text for a terminal, what
// `kelto-shell --report` prints beside the page: the sentence that answers
// whether the pings help and the wait on the owner, the days covered, a
// summary line for the last 7 and 30 days, the steps of the pings, this
// week against the last, a row per day then the last 7 and 30 days, and
// the idle time of each class. Owns only the layout (columns
// aligned, at most 80 wide where the figures allow: a table too wide is
// printed as two, each repeating the day); the tables are tables' and
// effect_words', the wordings figure_words'.
#pragma once

#include <string>

#include "history/figures.hpp"

namespace kelto {

// The lines of the table, each ending in a line feed. With no event in the
// history, a line that says so.
std::string figures_table(const Figures& figures);

}  // namespace kelto

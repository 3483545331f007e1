// page_sections: the sections of the owner's page, each written into the
// page in turn by render_page: a heading, its picture or table, a legend
// or a note. Each takes the figures as they come and writes nothing when
// it has nothing to add but a note that says so.
#pragma once

#include <cstdint>
#include <string>

#include "history/figures.hpp"
#include "history/tables.hpp"
#include "time_units.hpp"

namespace kelto {

// The last days hour by hour, a row per day (a young history's first day
// minute by minute), with the pings and returns marked (page_timeline).
void timeline_section(std::string& out, const Figures& figures);
// The idle time of each day, stacked by class (page_days).
void idle_section(std::string& out, const Figures& figures);
// The pings of each day and how many were answered, with the share and
// the median return of each day where there is room (page_days).
void pings_section(std::string& out, const Figures& figures);
// The figures as tables (page_tables).
void tables_section(std::string& out, const Figures& figures);
// One table in its box (page_tables).
void put_table(std::string& out, const FigureTable& table);

// The sentence that answers whether the pings help, set apart at the top,
// and since when the agent has been waiting on its owner (page_effect).
void answer_section(std::string& out, const Figures& figures);
// Each step of the pings: the share back within a minute with its
// interval drawn, and the step's tables (page_effect).
void steps_section(std::string& out, const Figures& figures);
// This week against the last (page_effect).
void week_section(std::string& out, const Figures& figures);

}  // namespace kelto

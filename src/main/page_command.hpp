// page_command: `kelto-shell --report`, which draws an owner's page from the
// history with no instance running: writes the page where the resident
// keeps it (or where asked), says where, and prints the figures as a table
// for the terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/figures.hpp"
#include "main/options.hpp"

namespace kelto {

// Runs `kelto-shell --report`: status 0 when the page was written, 1 when
// there is no history to draw it from or it could not be written, 2 when
// several owners have one and none was named.
int run_report(const ReportOptions& options);

}  // namespace kelto

// page_command: `kelto-shell --report`, which draws an owner's page from the
// history with no instance running: writes the page where the resident
// keeps it (or where asked), says where, and prints the figures as a table
// for the terminal. Also the one way the resident draws the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/figures.hpp"
#include "main/options.hpp"

namespace kelto {

// Draws the owner's page from the history at `history` as at `now` and
// writes it durably to `page`; the figures drawn, or why no page was
// written.
std::variant<Figures, std::string> draw_page(const std::filesystem::path& history,
                                             const std::filesystem::path& page,
                                             std::string_view owner, std::uint64_t now,
                                             unsigned days, const LiveView& live = {});

// Runs `kelto-shell --report`: status 0 when the page was written, 1 when
// there is no history to draw it from or it could not be written, 2 when
// several owners have one and none was named.
int run_report(const ReportOptions& options);

}  // namespace kelto

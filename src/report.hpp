// report: the stretch report, the live-board sentence and the version
// stamp. Renders only; the board and the registry are read, never changed.
// Durations are ms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "board.hpp"
#include "state.hpp"

namespace kelto {

constexpr std::uint64_t REPORT_FLOOR_MS = 60000;
constexpr std::size_t LISTING_LIMIT = 15;

bool reportable(std::uint64_t stretch_ms);
// " — kelto v<VERSION>", the version this build was made from
std::string version_stamp();
std::string stretch_report(std::uint64_t idle_ms, std::string_view resumed,
                           const StretchBoard& board, std::string_view target,
                           const OwnerState& state, std::string_view file);
std::string board_status(const StretchBoard& board);

}  // namespace kelto

// time_units: the lengths of time the program counts in, as ms, which is
// how it holds every instant and duration. Shared by every floor.
#pragma once

#include <cstdint>

namespace kelto {

constexpr std::uint64_t SECOND_MS = 1000;
constexpr std::uint64_t MINUTE_MS = 60 * SECOND_MS;
constexpr std::uint64_t HOUR_MS = 60 * MINUTE_MS;
constexpr std::uint64_t DAY_MS = 24 * HOUR_MS;

}  // namespace kelto

// clock_native: the one step of the local time (clock.hpp) that each
// platform takes its own way, clock_posix.cpp and clock_windows.cpp.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace kelto {

// The local calendar time of an instant given in ms since the Unix epoch:
// in the zone of TZ when it is set, else the system's; none when the
// instant has no local time.
std::optional<std::tm> local_calendar(std::uint64_t ms);

}  // namespace kelto

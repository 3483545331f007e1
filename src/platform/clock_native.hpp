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
// The instant, in ms since the Unix epoch, of a local calendar time, which
// may lie outside its fields' ranges (a day of the month past its end
// names a day of the next month); the zone decides whether daylight saving
// time is in force. None when it has no instant.
std::optional<std::uint64_t> local_instant(std::tm local);

}  // namespace kelto

// clock: the wall clock, the one place the program reads it. Every other
// module is handed the instants it needs.
#pragma once

#include <cstdint>

namespace kelto {

// Wall-clock time in ms since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();
// The same in ns, truncated to 64 bits; 0 before the epoch.
std::uint64_t now_ns();

}  // namespace kelto

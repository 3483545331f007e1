// activity: the record of one observed activity transition, shared by the
// frame decoder that reads it from the host and the pacing machine that acts
// on it; the resident's live source (main/live_source.hpp) delivers them.
// Instants are ms since the Unix epoch.
#pragma once

#include <cstdint>

namespace kelto {

// One observed activity transition: idle (true) or busy (false), and the
// instant the state took effect, exactly as the host reported it.
struct ActivityEdge {
  bool idle = false;
  std::uint64_t since = 0;
  bool operator==(const ActivityEdge&) const = default;
};

}  // namespace kelto

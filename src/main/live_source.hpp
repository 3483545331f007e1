// live_source: the endpoint's activity as the host reports it. Reads the
// activity frames in the output of the resident's drive-poll runs and drops
// re-emissions of the edge delivered last. Runs nothing itself: the resident
// runs the host and hands each output over.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "activity.hpp"

namespace kelto {

struct LiveSource {
  std::optional<ActivityEdge> last;  // the edge delivered last; none before the first

  // The new edges in one drive-poll output, in output order; lines that hold
  // no activity frame are passed over.
  std::vector<ActivityEdge> take(std::string_view output);

  bool operator==(const LiveSource&) const = default;
};

}  // namespace kelto

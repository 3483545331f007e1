// ScriptedSource: activity edges without a host, for tests. Replays a script
// of edges exactly as given: nothing dropped or merged.
#pragma once

#include <deque>
#include <vector>

#include "activity.hpp"

namespace kelto::testing_util {

class ScriptedSource {
 public:
  ScriptedSource() = default;
  explicit ScriptedSource(const std::vector<ActivityEdge>& script)
      : queue_(script.begin(), script.end()) {}

  void push(const ActivityEdge& edge) { queue_.push_back(edge); }
  // The edges pushed since the last call, oldest first; empty when none.
  std::vector<ActivityEdge> poll() {
    std::vector<ActivityEdge> out(queue_.begin(), queue_.end());
    queue_.clear();
    return out;
  }

 private:
  std::deque<ActivityEdge> queue_;
};

}  // namespace kelto::testing_util

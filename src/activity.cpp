/*
 * Holds activity edges in a queue, scripted up front or pushed later; each poll hands over the
 * whole backlog and empties it.
 */
#include "activity.hpp"

#include <utility>

namespace kelto {

ScriptedSource::ScriptedSource(std::vector<ActivityEdge> script)
    : queue_(script.begin(), script.end()) {}

void ScriptedSource::push(const ActivityEdge& edge) { queue_.push_back(edge); }

std::vector<ActivityEdge> ScriptedSource::poll() {
  std::vector<ActivityEdge> out(queue_.begin(), queue_.end());
  queue_.clear();
  return out;
}

}  // namespace kelto

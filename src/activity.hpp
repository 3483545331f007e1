// activity: where the pacing machine's activity edges come from.
// Owns the source interface and the scripted source used without a host.
// The resident reads the host's edges through its own filter
// (main/live_source.hpp), not through this interface.
#pragma once

#include <deque>
#include <vector>

#include "machine.hpp"

namespace kelto {

class ActivitySource {
 public:
  virtual ~ActivitySource() = default;
  // The edges observed since the last call, oldest first; empty when none.
  virtual std::vector<ActivityEdge> poll() = 0;
};

// Replays a script of edges exactly as given: nothing dropped or merged.
class ScriptedSource : public ActivitySource {
 public:
  ScriptedSource() = default;
  explicit ScriptedSource(std::vector<ActivityEdge> script);
  void push(const ActivityEdge& edge);
  std::vector<ActivityEdge> poll() override;

 private:
  std::deque<ActivityEdge> queue_;
};

}  // namespace kelto

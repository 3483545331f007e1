#include "main/live_source.hpp"

#include "frame/grammar.hpp"
#include "text.hpp"

namespace kelto {

std::vector<ActivityEdge> LiveSource::take(std::string_view output) {
  std::vector<ActivityEdge> edges;
  for (const std::string_view line : trimmed_lines(output)) {
    if (line.empty()) continue;
    const auto edge = parse_activity(line);
    if (!edge) continue;
    // A change of state always counts; the same state only with a newer
    // instant, which the machine reads as an unseen busy episode.
    const bool changed = !last || last->idle != edge->idle;
    const bool newer = !last || edge->since > last->since;
    if (!changed && !newer) continue;
    last = *edge;
    edges.push_back(*edge);
  }
  return edges;
}

}  // namespace kelto

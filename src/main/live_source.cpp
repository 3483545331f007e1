#include "main/live_source.hpp"

#include <utility>

#include "frame/grammar.hpp"
#include "main/host_commands.hpp"
#include "main/identity.hpp"

namespace kelto {

LiveSource::LiveSource(std::string shell, std::string link, PollRunner run)
    : shell_(std::move(shell)), link_(std::move(link)), run_(std::move(run)) {}

std::vector<ActivityEdge> LiveSource::poll() { return take(run_(drive_poll_args(shell_, link_))); }

std::vector<ActivityEdge> LiveSource::take(std::string_view output) {
  std::vector<ActivityEdge> edges;
  for (const std::string_view line : trimmed_lines(output)) {
    if (line.empty()) continue;
    const auto edge = parse_activity(line);
    if (!edge) continue;
    // A change of state always counts; the same state only with a newer
    // instant, which the machine reads as an unseen busy episode.
    const bool changed = !last_idle_ || *last_idle_ != edge->idle;
    const bool newer = !last_since_ || edge->since > *last_since_;
    if (!changed && !newer) continue;
    last_idle_ = edge->idle;
    last_since_ = edge->since;
    edges.push_back(*edge);
  }
  return edges;
}

}  // namespace kelto

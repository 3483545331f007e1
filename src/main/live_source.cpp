#include "main/live_source.hpp"

#include <chrono>
#include <utility>

#include "frame/grammar.hpp"
#include "main/host_cli.hpp"
#include "main/identity.hpp"

namespace kelto {

LiveSource::LiveSource(std::string bin, std::string shell, std::string link)
    : bin_(std::move(bin)), shell_(std::move(shell)), link_(std::move(link)) {
  run_ = [cli = HostCli(bin_)](const std::vector<std::string>& args) { return cli.run(args); };
}

LiveSource::LiveSource(std::string bin, std::string shell, std::string link, PollRunner run)
    : bin_(std::move(bin)),
      shell_(std::move(shell)),
      link_(std::move(link)),
      run_(std::move(run)) {}

std::vector<std::string> LiveSource::poll_args() const {
  return {"api", "--adapter", std::string(ADAPTER), "drive-poll", shell_, "--link", link_};
}

std::vector<ActivityEdge> LiveSource::poll() { return take(run_(poll_args())); }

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

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t now_ns() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace kelto

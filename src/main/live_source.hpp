// live_source: the endpoint's activity as the host reports it. Runs the
// host's drive-poll, decodes its activity frames and drops re-emissions of
// the edge delivered last.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "activity.hpp"

namespace kelto {

// Runs the host program with the given arguments; returns its output.
using PollRunner = std::function<std::string(const std::vector<std::string>&)>;

class LiveSource : public ActivitySource {
 public:
  // Runs drive-poll through run, which returns the output to read: the
  // resident's own host runs, or a test's script.
  LiveSource(std::string shell, std::string link, PollRunner run);

  // One drive-poll: the new edges it reports, in output order.
  std::vector<ActivityEdge> poll() override;
  // The new edges in one drive-poll output, remembering the last delivered.
  std::vector<ActivityEdge> take(std::string_view output);

  const std::string& shell() const { return shell_; }
  std::optional<bool> last_idle() const { return last_idle_; }
  std::optional<std::uint64_t> last_since() const { return last_since_; }

 private:
  std::string shell_;
  std::string link_;
  PollRunner run_;
  std::optional<bool> last_idle_;
  std::optional<std::uint64_t> last_since_;
};

}  // namespace kelto

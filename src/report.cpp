/*
 * Builds the sentences that tell the agent about a stretch: the full report after a resume, the
 * short status of a live board and the version stamp. The report measures each checkpoint against
 * the board's last resume, explains how to classify one, and adds the known classes when the
 * registry holds some. Board and state are only read, and the texts are returned to the caller.
 */
#include "report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "duration.hpp"
#include "prefix.hpp"
#include "text.hpp"
#include "version.hpp"

namespace kelto {

namespace {

std::string class_listing(const OwnerState& state, std::string_view file) {
  // Pointers into the registry spare copying the names; they stay good because the state is const
  // here and outlives the call.
  std::vector<const std::pair<const std::string, ClassStat>*> order;
  order.reserve(state.registry.size());
  for (const auto& entry : state.registry) order.push_back(&entry);
  // The registry already walks names in byte order; a stable sort by count
  // keeps that order among equal counts.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->second.count > b->second.count; });
  std::string out = " Your classified waits so far: ";
  const std::size_t shown = std::min(order.size(), LISTING_LIMIT);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& [name, stat] = *order[i];
    if (i != 0) out += "; ";
    out += fmt::format("{} ~{} ×{}", name, precise_duration(round_mean_secs(stat.mean_secs)),
                       stat.count);
  }
  // With 18 classes and a limit of 15, the text ends in "(+3 more in ...)", naming the file that
  // holds the rest.
  if (order.size() > shown) out += fmt::format(" (+{} more in `{}`)", order.size() - shown, file);
  out += ".";
  return out;
}

}  // namespace

// The floor itself counts: 60000 ms is reportable, 59999 is not.
bool reportable(std::uint64_t stretch_ms) { return stretch_ms >= REPORT_FLOOR_MS; }

std::string version_stamp() { return fmt::format(" — kelto v{}", VERSION); }

std::string stretch_report(std::uint64_t idle_ms, std::string_view resumed,
                           const StretchBoard& board, std::string_view target,
                           const OwnerState& state, std::string_view file) {
  const auto& id = board.id();
  std::string out = fmt::format(
      "{} stretch board `{}` — resumed {} (local tz) after ~{} idle. Checkpoints (waits "
      "marked on this stretch, oldest = `:0` its start; each shown with wall-clock since it was "
      "marked):",
      KELTO_PREFIX, id, resumed, precise_duration(idle_ms / 1000));
  // Without a resume every checkpoint measures from 0.
  const std::uint64_t resume = board.last_resume().value_or(0);
  const auto& kept = board.checkpoints();
  // Walks from the back, so the checkpoint kept last is shown first.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    // The subtraction is unsigned, so a checkpoint marked at or after the resume shows 0 instead
    // of wrapping round. Marked at 480000 with a resume at 600000, it shows 120 seconds.
    const std::uint64_t delta_ms = resume > it->at ? resume - it->at : 0;
    out += fmt::format("\n:{} ~{}", it->sub, precise_duration(delta_ms / 1000));
  }
  out += fmt::format(
      "\nIf one of these was a recurring kind of wait, classify it by its checkpoint — emit "
      "`!!classify={0}-<sub>:<name>!!` (snake_case name, e.g. `ci_run`, `peer_review`) or `hox "
      "shell cmd {1} classify {0}-<sub> <name>` — kelto folds that checkpoint's shown time into "
      "the class's running average and starts a fresh stretch.",
      id, target);
  if (!state.registry.empty()) out += class_listing(state, file);
  return out;
}

std::string board_status(const StretchBoard& board) {
  const auto& kept = board.checkpoints();
  // front and back need at least one checkpoint on the board. A single one reads ":0", several
  // read ":0..:3".
  const std::string range = kept.front().sub == kept.back().sub
                                ? fmt::format(":{}", kept.front().sub)
                                : fmt::format(":{}..:{}", kept.front().sub, kept.back().sub);
  return fmt::format(
      " Live board `{}` — checkpoints {}; {}.", board.id(), range,
      board.last_resume() ? "deltas measure to the last resume" : "no resume reported yet");
}

}  // namespace kelto

#include "main/drain.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>

#include "digest.hpp"
#include "duration.hpp"
#include "echo.hpp"
#include "education.hpp"
#include "main/host_commands.hpp"
#include "prefix.hpp"
#include "report.hpp"
#include "text.hpp"

namespace kelto {

namespace {

constexpr std::string_view AGENT_OUTPUT = "AGENT_OUTPUT";
// The text the codes are read from, following a truncated output into the
// digest. The digest is obtained once per drain, on the first need.
class FullTextReader {
 public:
  FullTextReader(IoStats& stats, const DrainPorts& ports) : stats_(stats), ports_(ports) {}

  std::string of(const IoFrame& frame) {
    if (!frame.truncated) return frame.body;
    if (!frame.seq) {
      ++stats_.truncated_blind;
      return frame.body;
    }
    const std::string* window = digest();
    SeqLookup full = window ? lookup_seq(*window, *frame.seq) : SeqLookup{};
    if (!full.readable) {  // no document, or none that reads: nothing to look the seq up in
      ++stats_.truncated_blind;
      return frame.body;
    }
    if (!full.text) {
      ++stats_.pointers_missed;
      ++stats_.truncated_blind;
      return frame.body;
    }
    ++stats_.truncated_followed;
    return std::move(*full.text);
  }

 private:
  const std::string* digest() {
    if (!fetched_) {
      fetched_ = true;
      digest_ = ports_.fetch_digest();
    }
    return digest_ ? &*digest_ : nullptr;
  }

  IoStats& stats_;
  const DrainPorts& ports_;
  bool fetched_ = false;
  std::optional<std::string> digest_;
};

// Texts the drain sends to the owner besides the fixed ones of other modules.
std::string classify_confirmation(const Classify& request, const Classified& done) {
  return fmt::format(
      "{} classified `{}-{}` as {}: folded ~{} into its running average; the fresh "
      "stretch is `{}`.",
      KELTO_PREFIX, request.id, request.sub, request.name, precise_duration(done.secs),
      done.new_id);
}

std::string classify_refusal(std::string_view refusal) { return refusal_text("classify", refusal); }

class Drainer {
 public:
  Drainer(DrainState live, const DrainPorts& ports, std::uint64_t now)
      : live_(live), ports_(ports), now_(now) {}

  void send(std::string body) { outcome_.answers.push_back(std::move(body)); }

  // The owner state changed; the caller saves once for the whole batch.
  void changed() { outcome_.state_changed = true; }
  DrainOutcome outcome() && { return std::move(outcome_); }

  // Folds a classify from the agent's code or the owner's verb.
  // Refusals reach the owner either way; only the verb gets a confirmation.
  void classify(const Classify& request, FiledBy by) {
    // A fold measures to the board's latest resume, which it replaces.
    const std::uint64_t until = live_.board.last_resume().value_or(0);
    const ClassifyResult result = apply_classify(live_.board, live_.state, request.id, request.sub,
                                                 request.name, now_, ports_.fresh_id);
    if (const auto* refusal = std::get_if<std::string>(&result)) {
      send(classify_refusal(*refusal));
      return;
    }
    changed();
    const Classified& done = std::get<Classified>(result);
    outcome_.events.push_back(Folded{now_, request.name, done.secs, until, by});
    if (by == FiledBy::Owner) send(classify_confirmation(request, done));
  }

  // A pause or a delay took effect.
  void steered(const Steering& steering, FiledBy by) {
    if (const auto* delay = std::get_if<Delay>(&steering)) {
      outcome_.events.push_back(Delayed{now_, clamp_delay_minutes(delay->minutes), by});
    } else {
      outcome_.events.push_back(Paused{now_, by});
    }
  }

  void command(const ShellCommand& command) {
    if (const auto* control = std::get_if<Control>(&command)) {
      live_.machine.apply(control->steering, now_);
      steered(control->steering, FiledBy::Owner);
      // An owner's delay marks a wait on the live stretch, as the agent's does.
      if (std::holds_alternative<Delay>(control->steering)) live_.board.mint(now_);
    } else if (const auto* request = std::get_if<Classify>(&command)) {
      classify(*request, FiledBy::Owner);
    } else if (std::holds_alternative<Status>(command)) {
      send(live_.machine.status_report(now_) + board_status(live_.board) +
           status_suffix(live_.state) + io_status_line(live_.stats) + ports_.health_line());
    } else if (const auto* retire = std::get_if<Retire>(&command)) {
      const RetireResult result = live_.state.retire(retire->names);
      if (result.removed.empty()) {
        send(retire_refusal(result.unmatched));
      } else {
        changed();
        send(retire_answer(result));
      }
    } else if (const auto* reject = std::get_if<Reject>(&command)) {
      send(refusal_text(reject->op, reject->reason));
    }
  }

  // The watermark is part of the owner state: keep the file in step. Only
  // seq-tagged codes move it, and the drain feeds none.
  void keep_watermark() {
    if (live_.machine.acted() == live_.state.acted_seq) return;
    live_.state.acted_seq = live_.machine.acted();
    changed();
  }

  void codes(const std::vector<AgentCode>& batch) {
    if (batch.empty()) return;
    const CodeOutcome outcome = live_.machine.apply_codes(batch, now_);
    // Folds first: each births a fresh board, and a wait announced in the
    // same batch belongs to the stretch that follows the classify.
    for (const Classify& fold : outcome.folds) classify(fold, FiledBy::Agent);
    if (outcome.wait_consumed) live_.board.mint(now_);
    // Of the steering codes in a batch, the last took effect.
    const auto last = std::find_if(batch.rbegin(), batch.rend(), [](const AgentCode& code) {
      return std::holds_alternative<Steer>(code);
    });
    if (last != batch.rend()) steered(std::get<Steer>(*last).steering, FiledBy::Agent);
  }

 private:
  DrainState live_;
  const DrainPorts& ports_;
  std::uint64_t now_;
  DrainOutcome outcome_;
};

}  // namespace

DrainOutcome drain(std::string_view batch, StampGate& gate, std::uint64_t now, DrainState live,
                   const DrainPorts& ports) {
  assert(ports.fetch_digest && ports.fresh_id && ports.health_line);
  IoStats& stats = live.stats;
  FullTextReader full_text(stats, ports);
  std::vector<AgentCode> codes;
  std::vector<ShellCommand> commands;
  bool educate = false;

  const auto take_io = [&](const IoFrame& frame) {
    ++stats.frames;
    count_kind(stats, frame.kind);
    if (frame.kind != AGENT_OUTPUT) return;
    ++stats.agent_output;
    const std::vector<AgentCode> found = scan_text(full_text.of(frame));
    stats.codes += found.size();
    codes.insert(codes.end(), found.begin(), found.end());
  };

  // Each line is opened once, its stamp checked once, and then read by the
  // decoder of its type.
  for (const std::string_view line : trimmed_lines(batch)) {
    if (line.empty()) continue;
    const RelayedLine relayed = open_relayed(line, gate);
    switch (relayed.type) {
      case RelayedType::Io:
        if (const auto frame = decode_io(relayed)) take_io(*frame);
        break;
      case RelayedType::ShellCommand:
        if (auto command = decode_command(relayed)) commands.push_back(std::move(*command));
        break;
      case RelayedType::Boundary:
        // A stamped boundary that names no kind is refused as well.
        if (decode_boundary(relayed)) {
          ++stats.boundaries;
          educate = true;
        } else {
          ++stats.refused;
        }
        break;
      case RelayedType::RefusedBoundary:
        ++stats.refused;
        break;
      case RelayedType::None:
      case RelayedType::Other:
        break;
    }
  }

  // The agent's codes act first, as one batch; then the owner's verbs, so
  // that the owner has the last word and a status answer shows the batch.
  Drainer drainer(live, ports, now);
  drainer.codes(codes);
  for (const ShellCommand& command : commands) drainer.command(command);
  if (educate) drainer.send(education_text());
  drainer.keep_watermark();
  return std::move(drainer).outcome();
}

}  // namespace kelto

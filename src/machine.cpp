#include "machine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "prefix.hpp"
#include "text.hpp"

namespace kelto {

namespace {

// Instants near the end of the 64-bit range must not wrap into the past: a
// due instant that would pass the range stays at its end instead.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b > max - a ? max : a + b;
}

}  // namespace

std::uint32_t clamp_delay_minutes(std::uint32_t minutes) {
  return std::clamp(minutes, MIN_DELAY_MINUTES, MAX_DELAY_MINUTES);
}

std::optional<std::uint64_t> PacingMachine::on_edge(const ActivityEdge& edge) {
  const auto ended = take_edge(edge);
  if (!ended || !ended->returned) return std::nullopt;
  return ended->to_ms - ended->from_ms;
}

std::optional<EndedStretch> PacingMachine::take_edge(const ActivityEdge& edge) {
  const std::uint64_t t = edge.since;
  std::optional<EndedStretch> unseen;
  if (edge.idle == endpoint_idle_) {
    if (!edge.idle) return std::nullopt;
    // A resent or older idle edge never moves the stretch start back.
    if (t <= idle_since_.value_or(0)) return std::nullopt;
    // A newer idle edge means a busy episode went unseen: the old stretch is
    // over, so whatever steered it ends with it. Its length is unknown.
    if (idle_since_) unseen = EndedStretch{*idle_since_, t, false};
    latch_ = Latch::Raised;
    delay_armed_ = false;
    held_delay_.reset();
  }
  endpoint_idle_ = edge.idle;

  if (edge.idle) {
    const std::optional<std::uint32_t> held = std::exchange(held_delay_, std::nullopt);
    idle_since_ = t;
    if (latch_ == Latch::Raised) {
      backoff_step_ = 0;
      delay_armed_ = held.has_value();
      timer_ = saturating_add(t, held ? *held * MINUTE_MS : BASE_MS);
    } else {
      timer_.reset();  // paused: nothing is armed and a held delay is dropped
    }
    return unseen;
  }

  // A pause never outlives the idle stretch in which it arrived.
  timer_.reset();
  latch_ = Latch::Raised;
  backoff_step_ = 0;
  delay_armed_ = false;
  held_delay_.reset();
  const std::optional<std::uint64_t> start = std::exchange(idle_since_, std::nullopt);
  if (start && t >= *start) return EndedStretch{*start, t, true};
  return std::nullopt;
}

std::optional<Ping> PacingMachine::poll(std::uint64_t now) {
  if (latch_ == Latch::Lowered || !endpoint_idle_ || !timer_ || now < *timer_) {
    return std::nullopt;
  }
  // The timer never lies before the stretch start, so neither does now.
  const std::uint64_t elapsed = now - idle_since_.value_or(now);
  if (delay_armed_) {
    delay_armed_ = false;
    backoff_step_ = 0;  // a fired delay returns pacing to the base interval
  } else {
    backoff_step_ = std::min(backoff_step_ + 1, LAST_STEP);
  }
  // The re-arm counts from the poll, so a late poll does not bunch pings up.
  timer_ = saturating_add(now, BACKOFF_MS[backoff_step_]);
  return Ping{elapsed};
}

void PacingMachine::apply(const Steering& steering, std::uint64_t /*now*/) {
  if (std::holds_alternative<Pause>(steering)) {
    latch_ = Latch::Lowered;
    timer_.reset();
    delay_armed_ = false;
    held_delay_.reset();
    return;
  }
  const std::uint32_t minutes = clamp_delay_minutes(std::get<Delay>(steering).minutes);
  latch_ = Latch::Raised;
  if (endpoint_idle_) {
    // The wait counts from the start of the idle stretch, not from now.
    timer_ = saturating_add(idle_since_.value_or(0), minutes * MINUTE_MS);
    delay_armed_ = true;
  } else {
    held_delay_ = minutes;
  }
}

std::string PacingMachine::status_report(std::uint64_t now) const {
  const std::string idle_for = idle_since_ && now >= *idle_since_
                                   ? fmt::format(", idle ~{}s", (now - *idle_since_) / 1000)
                                   : std::string();
  const std::string held =
      held_delay_ ? fmt::format(" a delay of {}m is held for the next idle edge;", *held_delay_)
                  : std::string();
  std::string timer = "off";
  if (timer_ && *timer_ > now) {
    const std::uint64_t left_ms = *timer_ - now;
    timer = fmt::format("armed, next ping in ~{}s", left_ms / 1000 + (left_ms % 1000 != 0));
  } else if (timer_) {
    timer = "armed, ping due now";
  }
  return fmt::format(
      "{} status — latch {}; endpoint {}{};{} timer {}; backoff step {} of {} "
      "(re-arms at {}s{}).",
      KELTO_PREFIX, latch_ == Latch::Raised ? "raised" : "lowered (paused)",
      endpoint_idle_ ? "idle" : "busy", idle_for, held, timer, backoff_step_, LAST_STEP,
      BACKOFF_MS[backoff_step_] / 1000, delay_armed_ ? ", superseded by a delay" : "");
}

CodeOutcome PacingMachine::apply_codes(const std::vector<AgentCode>& codes, std::uint64_t now) {
  CodeOutcome outcome;
  const Steering* winner = nullptr;
  for (const AgentCode& code : codes) {
    if (const auto* steer = std::get_if<Steer>(&code)) {
      winner = &steer->steering;  // a later steering code supersedes an earlier one
    } else {
      outcome.folds.push_back(std::get<Classify>(code));  // classify codes all count
    }
  }
  if (winner) {
    apply(*winner, now);
    outcome.wait_consumed = std::holds_alternative<Delay>(*winner);
  }
  return outcome;
}

CodeOutcome PacingMachine::apply_seq_codes(const std::vector<SeqCode>& codes, std::uint64_t now) {
  std::vector<SeqCode> fresh;
  for (const SeqCode& code : codes) {
    if (!acted_ || code.first > *acted_) fresh.push_back(code);
  }
  if (fresh.empty()) return {};
  // Codes of one entry share its seq and keep their order within it.
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const SeqCode& a, const SeqCode& b) { return a.first < b.first; });
  std::vector<AgentCode> ordered;
  ordered.reserve(fresh.size());
  for (const SeqCode& code : fresh) ordered.push_back(code.second);
  const CodeOutcome outcome = apply_codes(ordered, now);
  acted_ = fresh.back().first;
  return outcome;
}

void PacingMachine::seed_acted(std::optional<std::uint64_t> seq) {
  if (seq && (!acted_ || *acted_ < *seq)) acted_ = seq;
}

}  // namespace kelto

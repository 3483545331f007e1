// Whether the figures' 95 % intervals hold what they claim: over many
// seeded simulated histories (tests/agent_model.hpp) the share whose
// interval holds "no effect" when the pings do nothing, and the share that
// finds a real effect. Deterministic: seeds 1 to N, the same figures on
// every run. Prints a table; scripts/calibrate builds and runs it.
// Usage: figures_calibration [histories]   (default 1000 a scenario)
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../tests/agent_model.hpp"
#include "history/effect.hpp"
#include "history/figures.hpp"

namespace {

using kelto::Effect;
using kelto::Estimate;
using kelto::PingStep;
using kelto::testing_util::AgentModel;

// 16:40 UTC on Tuesday 2026-12-15.
constexpr std::uint64_t NOW = 1'797'292'800'000 + (16 * 60 + 40) * 60'000;

constexpr unsigned MIN_JUDGED = 30;

// How often a figure said something, over the histories it had enough for.
struct Tally {
  std::string name;
  std::function<std::optional<Estimate>(const Effect&)> figure;
  std::function<bool(const Estimate&)> holds;
  unsigned judged = 0;
  unsigned held = 0;
};

std::optional<Estimate> lift_of(const kelto::StepEffect& step) {
  return step.lift ? step.lift->ratio : std::nullopt;
}

std::vector<Tally> lift_tallies(bool above) {
  const auto holds = [above](const Estimate& e) {
    return above ? e.low > 1 : e.low <= 1 && e.high >= 1;
  };
  std::vector<Tally> tallies{
      {"lift, all pings", [](const Effect& e) { return lift_of(e.all); }, holds}};
  static constexpr const char* STEPS[] = {"60 s", "120 s", "300 s", "900 s"};
  for (std::size_t i = 0; i < 4; ++i) {
    tallies.push_back({fmt::format("lift, the {} pings", STEPS[i]),
                       [i](const Effect& e) { return lift_of(e.steps[i]); }, holds});
  }
  return tallies;
}

std::vector<Tally> holdout_tallies(bool above) {
  const auto holds = [above](const Estimate& e) {
    return above ? e.low > 0 : e.low <= 0 && e.high >= 0;
  };
  return {{"holdout, all pings", [](const Effect& e) { return e.all.holdout.difference_points; },
           holds},
          {"holdout, the 60 s pings",
           [](const Effect& e) {
             return e.steps[static_cast<std::size_t>(PingStep::First)].holdout.difference_points;
           },
           holds}};
}

void scenario(std::string_view title, std::string_view says, const AgentModel& model, unsigned days,
              unsigned histories, std::vector<Tally> tallies) {
  std::uint64_t pings = 0;
  for (unsigned seed = 1; seed <= histories; ++seed) {
    const auto events = kelto::testing_util::simulated_history(model, NOW, days, seed);
    const kelto::Figures figures =
        kelto::compute_figures(events, NOW, kelto::testing_util::utc_calendar());
    const Effect effect = kelto::effect_of(figures.last_30);
    pings += figures.last_30.pings + figures.last_30.held;
    for (Tally& tally : tallies) {
      const auto estimate = tally.figure(effect);
      if (!estimate) continue;
      ++tally.judged;
      tally.held += tally.holds(*estimate) ? 1 : 0;
    }
  }
  fmt::print("{}\n  {} histories of {} {}, {} pings each on average; {}:\n", title, histories, days,
             days == 1 ? "day" : "days", pings / histories, says);
  for (const Tally& tally : tallies) {
    // A share of a handful of histories says nothing.
    if (tally.judged < MIN_JUDGED) {
      fmt::print("  {:<26} too few to tell in {}\n", tally.name,
                 tally.judged == 0 ? "every history" : fmt::format("all but {}", tally.judged));
      continue;
    }
    fmt::print("  {:<26} {:5.1f} % of the {} with enough to tell\n", tally.name,
               100.0 * tally.held / tally.judged, tally.judged);
  }
  fmt::print("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned histories =
      argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1000;
  if (histories == 0) {
    std::fputs("usage: figures_calibration [histories]\n", stderr);
    return 2;
  }
  AgentModel flat;          // 0.5 returns a minute at every idle age; pings do nothing
  AgentModel early = flat;  // the short pauses of the first seconds, then fewer returns
  early.early_per_min = 1;
  early.early_ms = 90'000;
  early.late_per_min = 0.2;
  AgentModel quiet = flat;  // long spells of work: few stretches, near the minimum counts
  quiet.busy_min_ms = 20 * 60'000;
  quiet.busy_max_ms = 40 * 60'000;
  fmt::print("95 % intervals of the figures over seeded simulated histories (seeds 1 to {})\n\n",
             histories);
  for (const unsigned days : {1u, 7u}) {
    scenario("No effect, returns spread evenly over idle age", "the lift's interval holds 1 in",
             flat, days, histories, lift_tallies(false));
  }
  scenario("No effect, a quiet day of few stretches", "the lift's interval holds 1 in", quiet, 1,
           histories, lift_tallies(false));
  scenario("No effect, returns rarer as a stretch ages (the baseline leans against the ping)",
           "the lift's interval holds 1 in", early, 7, histories, lift_tallies(false));
  AgentModel held = early;  // randomized: whatever the rate over idle age
  held.holdout_percent = 20;
  for (const unsigned days : {1u, 7u}) {
    scenario("No effect, a holdout of 20 %", "the holdout's interval holds 0 in", held, days,
             histories, holdout_tallies(false));
  }
  held.busy_min_ms = quiet.busy_min_ms;
  held.busy_max_ms = quiet.busy_max_ms;
  scenario("No effect, a holdout of 20 % on quiet days", "the holdout's interval holds 0 in", held,
           3, histories, holdout_tallies(false));
  AgentModel helps = flat;
  helps.late_per_min = helps.early_per_min = 0.2;
  helps.ping_factor = 3;
  scenario("Pings that triple the rate of returns for a minute",
           "the lift's interval lies above 1 in", helps, 1, histories, lift_tallies(true));
  helps.holdout_percent = 20;
  scenario("The same, with a holdout of 20 %", "the holdout's interval lies above 0 in", helps, 7,
           histories, holdout_tallies(true));
  return 0;
}

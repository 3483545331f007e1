// A simulated agent whose returns to work follow a chosen rate over idle
// age, and pings that raise that rate (or leave it alone) in the reward
// window after each one sent; an owner's holdout holds some back at random.
// Its history has the figures a known answer: with a ping factor of 1 the
// pings do nothing, and with a flat rate the windows before and after a
// ping have the same rate of returns. Seeded: the same seed gives the same
// history on every platform. For the tests and the calibration
// (bench/figures_calibration.cpp) only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "history/figures.hpp"
#include "history/history.hpp"
#include "history_fixture.hpp"
#include "machine.hpp"
#include "version.hpp"

namespace kelto::testing_util {

struct AgentModel {
  // Returns per minute of idle time: `early_per_min` in a stretch's first
  // `early_ms`, `late_per_min` after.
  double early_per_min = 0.5;
  std::uint64_t early_ms = 0;
  double late_per_min = 0.5;
  // The rate is this many times higher in the reward window after a sent
  // ping: 1 for pings that do nothing.
  double ping_factor = 1;
  unsigned holdout_percent = 0;  // each ping held back with this chance
  // Busy spells between stretches, and the longest a stretch lasts.
  std::uint64_t busy_min_ms = 10'000;
  std::uint64_t busy_max_ms = 300'000;
  std::uint64_t longest_ms = 3 * 3'600'000;
};

class SimulatedAgent {
 public:
  SimulatedAgent(AgentModel model, std::uint64_t seed) : model_(model), state_(seed) {}

  // A start at `from`, then busy spells and idle stretches until `to`.
  std::vector<HistoryEvent> events(std::uint64_t from, std::uint64_t to) {
    std::vector<HistoryEvent> out{Started{from, std::string(VERSION), "ada"}};
    for (std::uint64_t at = from; at < to;) {
      at += between(model_.busy_min_ms, model_.busy_max_ms);
      at = stretch(out, at);
    }
    return out;
  }

 private:
  // SplitMix64: the draws of a calibration need a generator whose
  // successive values are unrelated, which xorshift64's are not quite.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
  // A uniform draw in (0, 1).
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0; }
  std::uint64_t between(std::uint64_t low, std::uint64_t high) {
    return low + static_cast<std::uint64_t>(uniform() * static_cast<double>(high - low));
  }
  bool chance(unsigned percent) { return uniform() * 100 < percent; }

  double rate_per_ms(std::uint64_t age, bool after_ping) const {
    const double per_min = age < model_.early_ms ? model_.early_per_min : model_.late_per_min;
    return per_min * (after_ping ? model_.ping_factor : 1) / 60'000;
  }

  // One stretch from `from`: the pings of the backoff, each sent or held
  // back, until the return, drawn by the rate at each moment (the time at
  // which the rate, summed over the stretch, reaches an exponential draw).
  // The instant it ends.
  std::uint64_t stretch(std::vector<HistoryEvent>& out, std::uint64_t from) {
    const double reach = -std::log(uniform());
    const std::uint64_t last = from + model_.longest_ms;
    double summed = 0;
    std::uint64_t t = from;
    std::uint64_t next_ping = from + BASE_MS;
    std::uint64_t window_end = 0;  // of the latest sent ping
    unsigned step = 0;
    while (t < last) {
      std::uint64_t edge = std::min(last, next_ping);
      if (t < from + model_.early_ms) edge = std::min(edge, from + model_.early_ms);
      if (t < window_end) edge = std::min(edge, window_end);
      const double rate = rate_per_ms(t - from, t < window_end);
      const double more = rate * static_cast<double>(edge - t);
      if (summed + more >= reach) {
        t += static_cast<std::uint64_t>(std::ceil((reach - summed) / rate));
        break;
      }
      summed += more;
      t = edge;
      if (t == next_ping) {
        step = std::min(step + 1, LAST_STEP);
        if (chance(model_.holdout_percent)) {
          out.push_back(PingHeld{t, step});
        } else {
          out.push_back(PingSent{t, step});
          window_end = t + REWARD_WINDOW_MS;
        }
        next_ping = t + BACKOFF_MS[step];
      }
    }
    t = std::min(t, last);
    out.push_back(StretchEnded{from, t, true});
    return t;
  }

  AgentModel model_;
  std::uint64_t state_;
};

// The events of the simulated agent over the `days` days before now.
inline std::vector<HistoryEvent> simulated_history(const AgentModel& model, std::uint64_t now,
                                                   unsigned days, std::uint64_t seed) {
  return SimulatedAgent(model, seed).events(now - days * DAY_MS, now);
}

}  // namespace kelto::testing_util

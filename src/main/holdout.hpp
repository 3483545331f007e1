// holdout: the owner's fair test of whether pings help. With a holdout on,
// each ping that falls due is held back at random with the owner's chance;
// pacing goes on as though it had been sent, and the history keeps it as
// held back, so that what follows a sent ping can be set beside what
// follows a held one. Off unless the owner sets KELTO_PING_HOLDOUT: an
// extension of pacing that only the owner turns on. Owns the setting's
// range and reading and the random draw; the resident decides with them.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace kelto {

// The share of due pings a holdout may hold back, in percent: beyond a
// half, the test would withhold more pings than it sends.
constexpr unsigned HOLDOUT_MIN_PERCENT = 1;
constexpr unsigned HOLDOUT_MAX_PERCENT = 50;
// The environment variable that sets it.
constexpr std::string_view HOLDOUT_VARIABLE = "KELTO_PING_HOLDOUT";

// The holdout under the raw text of KELTO_PING_HOLDOUT (none when unset):
// a whole percent from 1 to 50 turns it on; anything else leaves it off
// and sets `invalid`.
struct HoldoutChoice {
  std::optional<unsigned> percent;  // none: off, every ping is sent
  bool invalid = false;
  bool operator==(const HoldoutChoice&) const = default;
};
HoldoutChoice choose_holdout(std::optional<std::string_view> percent);

// One draw of the holdout: a whole number from 0 to 99, each as likely;
// none when no draw could be made.
using HoldoutDraw = std::function<std::optional<unsigned>()>;

// Whether a ping that fell due is held back, by its draw.
constexpr bool held_back(unsigned percent, unsigned draw) { return draw < percent; }

// Draws from the system's entropy through std::random_device, afresh each
// time rather than from a generator it seeded, so that no draw follows from
// earlier ones, nor from what the history shows of them. None when the
// system gives no randomness.
HoldoutDraw entropy_draw();

}  // namespace kelto

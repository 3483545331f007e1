// health: what the resident went through since it started, for the owner,
// who cannot read its standard error: host runs and their failures, state
// saves and theirs, pings and whether a return to work answered them. The
// changes still owed to the disk are the owed save's (owed_save.hpp); the
// health line reports them. Pure: the caller passes every instant
// (wall-clock ms since the Unix epoch) and the local stamps shown for them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/owed_save.hpp"

namespace kelto {

// A repeated host message is cut to this many characters.
constexpr std::size_t HEALTH_DETAIL_CHARS = 120;
// The median time to a return covers this many of the latest answered pings.
constexpr std::size_t ANSWER_WINDOW = 1000;

struct Failure {
  std::uint64_t at_ms = 0;
  std::string what;    // the host command, or empty for a save
  std::string detail;  // one line, already cut
  bool operator==(const Failure&) const = default;
};

struct Health {
  std::uint64_t started_ms = 0;
  std::uint64_t host_runs = 0;
  std::uint64_t host_failures = 0;  // failed, timed out or cut for size
  std::optional<Failure> last_host_failure;
  std::uint64_t saves = 0;
  std::uint64_t save_failures = 0;
  std::optional<Failure> last_save_failure;
  std::uint64_t pings = 0;  // sent; the held back are apart
  std::uint64_t answered = 0;
  std::vector<std::uint64_t> answer_ms;       // ping to return, the latest ANSWER_WINDOW
  std::optional<std::uint64_t> open_ping_ms;  // the latest ping of the idle stretch, if sent
  // The owner's holdout, when one is on: the percent of due pings it holds
  // back at random (holdout.hpp), and how many it held back.
  std::optional<unsigned> holdout_percent;
  std::uint64_t held = 0;

  // A host run of `command` that ended at now. A failed run keeps the first
  // line of its message (cut; empty reads "no message").
  void host_ran(std::uint64_t now, std::string_view command, bool failed,
                std::string_view message = {});
  // A save of the owner state; a failure keeps its reason (save_reason).
  void saved(std::uint64_t now, std::optional<std::string_view> failure);
  void pinged(std::uint64_t now);
  // The holdout held back a ping that fell due. A return after it answers
  // no ping: the one before it was not answered before the next fell due.
  void held_back();
  // An edge ended the idle stretch at `at`. A return to work (busy) answers
  // the stretch's latest ping; a stretch that ended unseen answers none.
  void stretch_ended(std::uint64_t at, bool busy);

  bool operator==(const Health&) const = default;
};

// "\nhealth: up …; host runs …; state saves …; pings …." with no line feed
// at the end; the state saves clause names the changes owed while saves
// fail, and the pings clause the holdout while one is on. stamp turns an instant into local "14:05
// 2026-07-24".
std::string health_line(const Health& health, const OwedSave& owed, std::uint64_t now,
                        const std::function<std::string(std::uint64_t)>& stamp);

}  // namespace kelto

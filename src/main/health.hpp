// health: what the resident went through since it started, for the owner,
// who cannot read its standard error: host runs and their failures, pings
// and whether a return to work answered them. The writes of the owner's
// files, their failures and what waits for them are the tries' that decide
// them (retry.hpp: the owed save, the history keeper); the health line
// reads them there. Pure: the caller passes every instant (wall-clock ms
// since the Unix epoch) and the local stamps shown for them.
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
  void pinged(std::uint64_t now);
  // The holdout held back a ping that fell due. A return after it answers
  // no ping: the one before it was not answered before the next fell due.
  void held_back();
  // An edge ended the idle stretch at `at`. A return to work (busy) answers
  // the stretch's latest ping; a stretch that ended unseen answers none.
  void stretch_ended(std::uint64_t at, bool busy);

  bool operator==(const Health&) const = default;
};

// A file the resident writes besides the owner state, as the health line
// names it once one of its writes has failed.
struct FileWrites {
  std::string name;                 // "history writes"
  Retry tries;                      // of its writes
  std::optional<std::string> owed;  // what waits while they fail, "2 events unwritten"
  bool operator==(const FileWrites&) const = default;
};

// "\nhealth: up …; host runs …; state saves …; pings …." with no line feed
// at the end; the state saves clause names the changes owed while saves
// fail, each of others that ever failed has a clause of its own after it,
// naming what waits, and the pings clause names the holdout while one is
// on. stamp turns an instant into local "14:05 2026-07-24".
std::string health_line(const Health& health, const OwedSave& owed, std::uint64_t now,
                        const Stamp& stamp, const std::vector<FileWrites>& others = {});

}  // namespace kelto

// health: what the resident went through since it started, for the owner,
// who cannot read its standard error: host runs and their failures, state
// saves and theirs with the changes still owed to the disk and when they
// are tried again, pings and whether a return to work answered them.
// Pure: the caller passes every instant (wall-clock ms since the Unix epoch)
// and the local stamps shown for them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// A repeated host message is cut to this many characters.
constexpr std::size_t HEALTH_DETAIL_CHARS = 120;
// The median time to a return covers this many of the latest answered pings.
constexpr std::size_t ANSWER_WINDOW = 1000;
// A save of the owner state that failed is tried again after this long, then
// after twice the last wait, at most SAVE_RETRY_CAP_MS: soon after a fault
// that passes, and rarely under one that stays.
constexpr std::uint64_t SAVE_RETRY_FIRST_MS = 1000;
constexpr std::uint64_t SAVE_RETRY_CAP_MS = 30000;

struct Failure {
  std::uint64_t at_ms = 0;
  std::string what;    // the host command, or empty for a save
  std::string detail;  // one line, already cut
  bool operator==(const Failure&) const = default;
};

// Changes to the owner state that no save has written yet, and when the
// failed save of them is tried again.
struct OwedSave {
  std::uint64_t changes = 0;
  std::uint64_t failing_since_ms = 0;  // the first failed save of them
  std::uint64_t wait_ms = 0;           // before the next try; 0 while saves work
  std::uint64_t retry_at_ms = 0;
  bool operator==(const OwedSave&) const = default;
};

// What a save changed about saving: whether it is the first to fail after
// saves worked, or the first to work after saves failed.
enum class SaveTurn { Steady, Failing, Recovered };

struct Health {
  std::uint64_t started_ms = 0;
  std::uint64_t host_runs = 0;
  std::uint64_t host_failures = 0;  // failed, timed out or cut for size
  std::optional<Failure> last_host_failure;
  std::uint64_t saves = 0;
  std::uint64_t save_failures = 0;
  std::optional<Failure> last_save_failure;
  OwedSave owed;
  std::uint64_t pings = 0;
  std::uint64_t answered = 0;
  std::vector<std::uint64_t> answer_ms;       // ping to return, the latest ANSWER_WINDOW
  std::optional<std::uint64_t> open_ping_ms;  // the latest ping of the idle stretch

  // A host run of `command` that ended at now. A failed run keeps the first
  // line of its message (cut; empty reads "no message").
  void host_ran(std::uint64_t now, std::string_view command, bool failed,
                std::string_view message = {});
  // A change to the owner state, made in memory; a save is owed until one
  // works.
  void changed() { ++owed.changes; }
  // A save of the owner state; a failure keeps the first line of its reason
  // and schedules the next try.
  SaveTurn saved(std::uint64_t now, std::optional<std::string_view> failure);
  // When the failed save of owed changes is tried again; none while
  // nothing is owed.
  std::optional<std::uint64_t> save_retry_at() const {
    if (owed.changes == 0 || owed.wait_ms == 0) return std::nullopt;
    return owed.retry_at_ms;
  }
  void pinged(std::uint64_t now);
  // An edge ended the idle stretch at `at`. A return to work (busy) answers
  // the stretch's latest ping; a stretch that ended unseen answers none.
  void stretch_ended(std::uint64_t at, bool busy);

  bool operator==(const Health&) const = default;
};

// The first line of text, cut to at most max_chars characters (an ellipsis
// marks the cut; never inside a UTF-8 sequence).
std::string first_line_cut(std::string_view text, std::size_t max_chars);

// text with every occurrence of the link token replaced by `<link>`.
std::string redact_link(std::string_view text, std::string_view link);

// "\nhealth: up …; host runs …; state saves …; pings …." with no line feed
// at the end. stamp turns an instant into local "14:05 2026-07-24".
std::string health_line(const Health& health, std::uint64_t now,
                        const std::function<std::string(std::uint64_t)>& stamp);

}  // namespace kelto

// history_keeper: the resident's side of the owner's history. Appends each
// event as it happens; keeps those a failing disk refused (up to a bound)
// and writes them later, in order; keeps the file bounded; draws the page
// again when a stretch has ended or a wait on the owner began, at most
// once a minute, and again and again after a draw that failed until one
// works. Each of the three writes has its tries (retry.hpp), which decide
// when a failed one is tried again and what is said of it: once when it
// fails, once when it works again, and at the stop what is left unkept.
// Never stops the rest of the resident. Does no I/O itself: the ports do.
// Instants are wall-clock ms since the Unix epoch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backoff.hpp"
#include "history/history.hpp"
#include "main/retry.hpp"
#include "time_units.hpp"

namespace kelto {

// Events the disk refused wait in memory for a later write, this many at
// most; beyond, the oldest go.
constexpr std::size_t UNWRITTEN_EVENTS_MAX = 1000;
// The page is drawn again at most this often after a stretch ends.
constexpr std::uint64_t PAGE_INTERVAL_MS = MINUTE_MS;
// The history is trimmed of its old events this often, besides whenever it
// grows past its bound.
constexpr std::uint64_t TRIM_INTERVAL_MS = DAY_MS;
// A trim that failed is tried again after 1 min, then 2, 4, 8, at most
// 10 min: it reads up to 4 MiB of history twice, too much to repeat every
// few seconds under a lasting fault.
constexpr Backoff TRIM_RETRY_BACKOFF{MINUTE_MS, 10 * MINUTE_MS};

struct HistoryPorts {
  // Appends one event, or leaves the file as it was; the reason when it
  // fails.
  std::function<std::optional<std::string>(const HistoryEvent&)> append;
  // The history file's size in bytes.
  std::function<std::uint64_t()> bytes;
  // Rewrites the history without its old events, or leaves it be when none
  // would go; the reason when it fails.
  std::function<std::optional<std::string>(std::uint64_t now)> trim;
  // Draws the page from the history; the reason when it fails.
  std::function<std::optional<std::string>(std::uint64_t now)> draw;
  // Says one line to the owner's log and standard error.
  std::function<void(std::string_view)> say;
  // The local stamp of an instant, "14:05 2026-07-24".
  Stamp stamp;
};

class HistoryKeeper {
 public:
  // The first trim is due at start.
  HistoryKeeper(HistoryPorts ports, std::uint64_t now);

  // Keeps the event: appends it, or holds it for a later write while the
  // history cannot be written.
  void record(const HistoryEvent& event, std::uint64_t now);
  // A stretch has ended: the page is drawn again within PAGE_INTERVAL_MS.
  void stretch_ended(std::uint64_t now);
  // A wait on the owner began in a stretch that goes on: the page is drawn
  // again as for a stretch that ended.
  void wait_began(std::uint64_t now) { stretch_ended(now); }
  // Does what is due at now: writes held events, trims, draws the page.
  void tend(std::uint64_t now);
  // When tend next has something to do; none while nothing waits.
  std::optional<std::uint64_t> next_at() const;
  // The process ends: what is owed (held events, a page to draw) gets one
  // last try, and what that leaves unkept is said.
  void stop(std::uint64_t now);

  // The tries of each write, as the health line names them.
  const Retry& writes() const { return writes_; }
  const Retry& trims() const { return trims_; }
  const Retry& draws() const { return draws_; }
  // How many events the disk refused wait for a later write.
  std::size_t unwritten() const { return unwritten_.size(); }
  // The events the history misses for now: those waiting, and those the
  // bound let go since writes failed.
  std::uint64_t missing() const { return unwritten_.size() + dropped_; }
  // Whether a page is still to be drawn.
  bool draw_owed() const { return page_at_.has_value(); }

 private:
  // Writes the held events in order, stopping at the first that fails.
  void flush(std::uint64_t now);
  void trim(std::uint64_t now);
  void draw(std::uint64_t now);
  void say(const std::optional<std::string>& words);

  HistoryPorts ports_;
  std::deque<HistoryEvent> unwritten_;
  std::uint64_t dropped_ = 0;  // held events the bound let go since writes failed
  Retry writes_;
  Retry trims_{{"the history cannot be trimmed", "the history is trimmed again"},
               TRIM_RETRY_BACKOFF};
  Retry draws_{{"the page cannot be written", "the page is written again"}};
  std::uint64_t trim_at_ = 0;
  std::optional<std::uint64_t> page_at_;  // a page is owed, and drawn then
  std::optional<std::uint64_t> last_page_ms_;
};

}  // namespace kelto

// history_keeper: the resident's side of the owner's history. Appends each
// event as it happens; keeps those a failing disk refused (up to a bound)
// and writes them later, in order; keeps the file bounded; draws the page
// again when a stretch has ended or a wait on the owner began, at most
// once a minute. Says once when the
// history or the page cannot be written, and once when it can again; never
// stops the rest of the resident. Does no I/O itself: the ports do.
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

namespace kelto {

// Events the disk refused wait in memory for a later write, this many at
// most; beyond, the oldest go.
constexpr std::size_t UNWRITTEN_EVENTS_MAX = 1000;
// The page is drawn again at most this often.
constexpr std::uint64_t PAGE_INTERVAL_MS = 60000;
// The history is trimmed of its old events this often, besides whenever it
// grows past its bound.
constexpr std::uint64_t TRIM_INTERVAL_MS = std::uint64_t{24} * 3600 * 1000;

struct HistoryPorts {
  // Appends one event; the reason when it fails.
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

  // ---- For tests only: the program never asks what waits in memory. ----
  // How many events the disk refused wait for a later write.
  std::size_t unwritten() const { return unwritten_.size(); }

 private:
  // Writes the held events in order; whether all were written.
  bool flush(std::uint64_t now);
  void failed(std::string_view reason, std::uint64_t now);
  void trim(std::uint64_t now);
  void draw(std::uint64_t now);

  HistoryPorts ports_;
  std::deque<HistoryEvent> unwritten_;
  std::uint64_t dropped_ = 0;  // held events the bound let go since writes failed
  Backoff write_backoff_ = RETRY_BACKOFF;
  std::uint64_t write_retry_at_ = 0;
  bool write_failing_ = false;
  std::uint64_t trim_at_ = 0;
  bool trim_failing_ = false;
  std::optional<std::uint64_t> page_at_;
  std::optional<std::uint64_t> last_page_ms_;
  bool page_failing_ = false;
};

}  // namespace kelto

#include "main/history_keeper.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "history/history_file.hpp"

namespace kelto {

namespace {

// A trim that failed is tried again after this long: it reads the whole
// history, too much to repeat every few seconds under a lasting fault.
constexpr std::uint64_t TRIM_RETRY_MS = 10 * 60000;

}  // namespace

HistoryKeeper::HistoryKeeper(HistoryPorts ports, std::uint64_t now)
    : ports_(std::move(ports)), trim_at_(now) {}

void HistoryKeeper::record(const HistoryEvent& event, std::uint64_t now) {
  unwritten_.push_back(event);
  if (unwritten_.size() > UNWRITTEN_EVENTS_MAX) {
    unwritten_.pop_front();
    ++dropped_;
  }
  // While writes fail, the event waits for the next try with the others.
  if (write_failing_ || !flush(now)) return;
  if (ports_.bytes() > HISTORY_MAX_BYTES && !trim_failing_) trim_at_ = std::min(trim_at_, now);
}

void HistoryKeeper::stretch_ended(std::uint64_t now) {
  const std::uint64_t due = last_page_ms_ ? std::max(now, *last_page_ms_ + PAGE_INTERVAL_MS) : now;
  page_at_ = std::min(page_at_.value_or(due), due);
}

void HistoryKeeper::tend(std::uint64_t now) {
  if (write_failing_ && now >= write_retry_at_) flush(now);
  if (!write_failing_ && now >= trim_at_) trim(now);
  if (page_at_ && now >= *page_at_) draw(now);
}

std::optional<std::uint64_t> HistoryKeeper::next_at() const {
  // No trim while writes fail: the next write that works brings it back.
  std::uint64_t next = write_failing_ ? write_retry_at_ : trim_at_;
  if (page_at_) next = std::min(next, *page_at_);
  return next;
}

bool HistoryKeeper::flush(std::uint64_t now) {
  while (!unwritten_.empty()) {
    if (const auto failure = ports_.append(unwritten_.front())) {
      failed(*failure, now);
      return false;
    }
    unwritten_.pop_front();
  }
  if (write_failing_) {
    ports_.say(dropped_ == 0 ? std::string("the history is written again")
                             : fmt::format("the history is written again; {} event{} did not "
                                           "fit in memory meanwhile and are lost",
                                           dropped_, dropped_ == 1 ? "" : "s"));
  }
  write_failing_ = false;
  write_backoff_.reset();
  dropped_ = 0;
  return true;
}

void HistoryKeeper::failed(std::string_view reason, std::uint64_t now) {
  // Said once: a history that cannot be written stays so for a while.
  if (!write_failing_) {
    ports_.say(
        fmt::format("the history cannot be written, so its events wait in memory (at most {}): {}",
                    UNWRITTEN_EVENTS_MAX, reason));
  }
  write_failing_ = true;
  write_retry_at_ = now + write_backoff_.next();
}

void HistoryKeeper::trim(std::uint64_t now) {
  const auto failure = ports_.trim(now);
  if (failure && !trim_failing_)
    ports_.say(fmt::format("the history cannot be trimmed: {}", *failure));
  trim_failing_ = failure.has_value();
  trim_at_ = now + (failure ? TRIM_RETRY_MS : TRIM_INTERVAL_MS);
}

void HistoryKeeper::draw(std::uint64_t now) {
  page_at_.reset();
  last_page_ms_ = now;
  const auto failure = ports_.draw(now);
  if (failure && !page_failing_)
    ports_.say(fmt::format("the page cannot be written: {}", *failure));
  if (!failure && page_failing_) ports_.say("the page is written again");
  page_failing_ = failure.has_value();
}

}  // namespace kelto

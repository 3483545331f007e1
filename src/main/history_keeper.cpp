#include "main/history_keeper.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "history/history_file.hpp"

namespace kelto {

HistoryKeeper::HistoryKeeper(HistoryPorts ports, std::uint64_t now)
    : ports_(std::move(ports)),
      writes_{
          {fmt::format("the history cannot be written, so its events wait in memory (at most {})",
                       UNWRITTEN_EVENTS_MAX),
           "the history is written again"}},
      trim_at_(now) {}

void HistoryKeeper::say(const std::optional<std::string>& words) {
  if (words) ports_.say(*words);
}

void HistoryKeeper::record(const HistoryEvent& event, std::uint64_t now) {
  unwritten_.push_back(event);
  if (unwritten_.size() > UNWRITTEN_EVENTS_MAX) {
    unwritten_.pop_front();
    ++dropped_;
  }
  // While writes fail, the event waits for the next try with the others.
  if (writes_.failing()) return;
  flush(now);
  if (!writes_.failing() && !trims_.failing() && ports_.bytes() > HISTORY_MAX_BYTES) {
    trim_at_ = std::min(trim_at_, now);
  }
}

void HistoryKeeper::stretch_ended(std::uint64_t now) {
  // A page already owed after a failed draw keeps to its tries.
  if (draws_.failing()) return;
  const std::uint64_t due = last_page_ms_ ? std::max(now, *last_page_ms_ + PAGE_INTERVAL_MS) : now;
  page_at_ = std::min(page_at_.value_or(due), due);
}

void HistoryKeeper::tend(std::uint64_t now) {
  if (writes_.due(now)) flush(now);
  if (!writes_.failing() && now >= trim_at_) trim(now);
  if (page_at_ && now >= *page_at_) draw(now);
}

std::optional<std::uint64_t> HistoryKeeper::next_at() const {
  // No trim while writes fail: the next write that works brings it back.
  std::uint64_t next = writes_.failing() ? writes_.retry_at_ms : trim_at_;
  if (page_at_) next = std::min(next, *page_at_);
  return next;
}

void HistoryKeeper::stop(std::uint64_t now) {
  if (!unwritten_.empty()) flush(now);
  if (missing() != 0)
    say(writes_.unkept(counted(missing(), "event") + " missing from the history"));
  if (page_at_) draw(now);
  if (page_at_) say(draws_.unkept("the page out of date"));
}

void HistoryKeeper::flush(std::uint64_t now) {
  while (!unwritten_.empty()) {
    if (const auto failure = ports_.append(unwritten_.front())) {
      say(writes_.tried(now, *failure, ports_.stamp));
      return;
    }
    unwritten_.pop_front();
  }
  auto words = writes_.tried(now, std::nullopt, ports_.stamp);
  if (words && dropped_ != 0) {
    *words += fmt::format("; {} did not fit in memory meanwhile and are lost",
                          counted(dropped_, "event"));
  }
  dropped_ = 0;
  say(words);
}

void HistoryKeeper::trim(std::uint64_t now) {
  const auto failure = ports_.trim(now);
  say(trims_.tried(now, failure, ports_.stamp));
  trim_at_ = failure ? trims_.retry_at_ms : now + TRIM_INTERVAL_MS;
}

void HistoryKeeper::draw(std::uint64_t now) {
  last_page_ms_ = now;
  const auto failure = ports_.draw(now);
  say(draws_.tried(now, failure, ports_.stamp));
  // A page that could not be drawn is owed until a draw works.
  if (failure) {
    page_at_ = draws_.retry_at_ms;
  } else {
    page_at_.reset();
  }
}

}  // namespace kelto

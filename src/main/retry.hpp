// retry: one kind of write the resident keeps trying while it fails (the
// owner state's save, the history's append and its trim, the page's draw,
// the log's line). Decides when a failed write is tried again (a Backoff)
// and words what is said of it: once when writes start failing, once when
// one works again, and at exit what is left unkept. Counts the tries, for
// the health line, which reads them here. Holds nothing of what is
// written and writes nothing itself: the caller keeps what waits, makes
// each try and says the words. Pure: the caller passes every instant
// (wall-clock ms since the Unix epoch) and the local stamps shown for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backoff.hpp"

namespace kelto {

// The reason of a failed write as the health line and the exit line show
// it is cut to this many characters; said when writes start failing, it is
// the whole first line.
constexpr std::size_t FAILURE_REASON_CHARS = 120;

// The first line of a failure, cut to FAILURE_REASON_CHARS; "no reason
// given" when it has none.
std::string failure_reason(std::string_view failure);

// Turns an instant into the local stamp the owner reads ("14:05 2026-07-24").
using Stamp = std::function<std::string(std::uint64_t)>;

// What is said of one kind of write, each a line without the program's
// name.
struct RetryWords {
  // When writes start failing: "<failing>: <first line of the failure>", or
  // that line alone when failing is empty.
  std::string failing;
  // When one works again: "<again>, after failing since <stamp>".
  std::string again;
  bool operator==(const RetryWords&) const = default;
};

struct Retry {
  Retry() = default;
  explicit Retry(RetryWords said, Backoff waits = RETRY_BACKOFF)
      : words(std::move(said)), backoff(waits) {}

  RetryWords words;
  Backoff backoff = RETRY_BACKOFF;
  std::uint64_t tries = 0;
  std::uint64_t failures = 0;
  std::optional<std::uint64_t>
      failing_since_ms;  // the first of the failures in a row; none while writes work
  std::optional<std::uint64_t> last_failure_ms;
  std::string reason;             // of the last failure (failure_reason)
  std::uint64_t retry_at_ms = 0;  // of the next try while writes fail

  // A try at now worked (failure none) or failed for the reason given. A
  // failure schedules the next try: after backoff's first wait, then twice
  // the last, at most its cap. Returns what to say: when writes start
  // failing and when one works again; none at every other try.
  std::optional<std::string> tried(std::uint64_t now, std::optional<std::string_view> failure,
                                   const Stamp& stamp);
  bool failing() const { return failing_since_ms.has_value(); }
  // Whether a failed write is due to be tried again at now; never while
  // writes work.
  bool due(std::uint64_t now) const { return failing() && now >= retry_at_ms; }
  // When a failed write is tried again; none while writes work.
  std::optional<std::uint64_t> retry_at() const;
  // What a process that ends now says it leaves unkept, `what` being
  // "3 events missing from the history": "exiting with <what>: <reason>".
  std::string unkept(std::string_view what) const;

  bool operator==(const Retry&) const = default;
};

// "1 change", "2 changes": a count and its noun, which takes an s.
std::string counted(std::uint64_t count, std::string_view noun);

}  // namespace kelto

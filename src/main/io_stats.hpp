// io_stats: what the relay drain counted of the io frames it saw, and the io
// line of the status answer that shows it. Counts only; the drain decides what
// each frame is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kelto {

// At most this many kinds are counted one by one, each told apart by its
// first KIND_KEY_BYTES bytes, so that a host inventing kinds without end
// cannot grow the counts without end; frames of further kinds are counted
// together.
constexpr std::size_t KEPT_KINDS = 4096;
constexpr std::size_t KIND_KEY_BYTES = 256;

struct IoStats {
  std::uint64_t frames = 0;
  std::uint64_t agent_output = 0;
  std::map<std::string, std::uint64_t> kinds;  // raw kind -> frames; byte order
  std::uint64_t unkept_kinds = 0;              // frames of kinds beyond the KEPT_KINDS
  std::uint64_t codes = 0;
  std::uint64_t truncated_followed = 0;
  std::uint64_t truncated_blind = 0;
  std::uint64_t pointers_missed = 0;
  std::uint64_t boundaries = 0;
  std::uint64_t refused = 0;
  bool operator==(const IoStats&) const = default;
};

// Counts one frame of kind.
void count_kind(IoStats& stats, std::string_view kind);

// "\nio: ... refused" and the kinds clause; no line feed at the end.
std::string io_status_line(const IoStats& stats);
// The kinds clause shows at most this many kinds and counts the rest, so that
// a host that sends thousands of kinds cannot make the status answer too long
// to leave as one argument.
constexpr std::size_t LISTED_KINDS = 20;
// "" without kinds, else "; kinds: <label> <count>, ..." for the LISTED_KINDS
// most frequent kinds, most frequent first (equals in byte order), then
// ", and <n> more kinds" when there are more, or ", and more kinds" when
// there were more than KEPT_KINDS to count.
std::string kinds_clause(const IoStats& stats);
// A kind that cannot break the line: at most 32 characters of
// [A-Za-z0-9_-], anything else as `_`; the empty kind is `<empty>`.
std::string kind_label(std::string_view kind);

}  // namespace kelto

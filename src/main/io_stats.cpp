/*
 * Counts frames by kind within fixed bounds and renders the counts as the io line of the status
 * answer. count_kind stores raw keys in the map of IoStats; only on output does kinds_clause rank
 * them and pass each through kind_label, so two kinds can show the same label and still be counted
 * apart.
 */
#include "main/io_stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "text.hpp"

namespace kelto {

namespace {

constexpr std::size_t KIND_LABEL_CHARS = 32;

bool plain_kind_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

// `tool/é` becomes `tool__`: the loop goes by characters, so the two bytes of é turn into one
// underscore.
std::string kind_label(std::string_view kind) {
  if (kind.empty()) return "<empty>";
  std::string label;
  std::size_t at = 0;
  for (std::size_t chars = 0; at < kind.size() && chars < KIND_LABEL_CHARS; ++chars) {
    // The width stops at the end of kind, which may break off inside a UTF-8 sequence.
    const std::size_t width =
        std::min(utf8_char_bytes(static_cast<unsigned char>(kind[at])), kind.size() - at);
    label.push_back(width == 1 && plain_kind_char(kind[at]) ? kind[at] : '_');
    at += width;
  }
  return label;
}

void count_kind(IoStats& stats, std::string_view kind) {
  // Cut before the lookup, so kinds that share their first 256 bytes share one count.
  std::string key(kind.substr(0, KIND_KEY_BYTES));
  // A full map still counts the kinds it holds; only a new kind then goes to unkept_kinds.
  if (const auto found = stats.kinds.find(key); found != stats.kinds.end()) {
    ++found->second;
  } else if (stats.kinds.size() < KEPT_KINDS) {
    stats.kinds.emplace(std::move(key), 1);
  } else {
    ++stats.unkept_kinds;
  }
}

std::string kinds_clause(const IoStats& stats) {
  if (stats.kinds.empty()) return "";
  using Kind = std::pair<const std::string, std::uint64_t>;
  std::vector<const Kind*> kinds;
  kinds.reserve(stats.kinds.size());
  for (const Kind& kind : stats.kinds) kinds.push_back(&kind);
  const std::size_t listed = std::min(kinds.size(), LISTED_KINDS);
  // Only the listed front is put in order, and the tie on the key makes equal counts give the same
  // text each time.
  std::partial_sort(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(listed), kinds.end(),
                    [](const Kind* a, const Kind* b) {
                      return a->second != b->second ? a->second > b->second : a->first < b->first;
                    });
  std::string clause = "; kinds: ";
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) clause += ", ";
    clause += fmt::format("{} {}", kind_label(kinds[i]->first), kinds[i]->second);
  }
  // unkept_kinds counts frames, not kinds, so no number can be given here. Otherwise 23 kinds give
  // 20 entries and `, and 3 more kinds`.
  if (stats.unkept_kinds != 0) {
    clause += ", and more kinds";
  } else if (const std::size_t more = kinds.size() - listed; more > 0) {
    clause += fmt::format(", and {} more kind{}", more, more == 1 ? "" : "s");
  }
  return clause;
}

std::string io_status_line(const IoStats& stats) {
  return fmt::format(
      "\nio: {} frame(s), {} AGENT_OUTPUT, {} code(s); truncated {} followed / {} blind, {} "
      "pointer(s) missed; {} boundary(ies), {} refused{}",
      stats.frames, stats.agent_output, stats.codes, stats.truncated_followed,
      stats.truncated_blind, stats.pointers_missed, stats.boundaries, stats.refused,
      kinds_clause(stats));
}

}  // namespace kelto

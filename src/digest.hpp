// digest: the codes the agent writes in its output, and the digest document
// through which a truncated output is followed to its full text.
// Owns the code grammar, the quotation guard and the digest reader; applying
// codes is the pacing machine's business. Pure functions; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine.hpp"

namespace kelto {

// Classify codes in text order, then at most one (the last) steering code.
std::vector<AgentCode> scan_text(std::string_view text);
// Same length and line breaks; inline spans and fenced blocks blanked.
std::string mask_quotations(std::string_view text);

struct Designator {
  std::string id;
  std::uint32_t sub = 0;
  bool operator==(const Designator&) const = default;
};
// `<id>-<sub>`, split at the last hyphen.
std::optional<Designator> parse_designator(std::string_view text);

struct AgentEntry {
  std::string text;
  std::optional<std::uint64_t> seq;  // absent: not yet committed
  bool operator==(const AgentEntry&) const = default;
};
// An entry that is not an agent entry is kept as nothing: it is never read.
struct Turn {
  std::vector<std::optional<AgentEntry>> entries;
  bool operator==(const Turn&) const = default;
};
struct Digest {
  std::vector<Turn> turns;
  bool operator==(const Digest&) const = default;
};

// None when the document is unreadable (not JSON, or the wrong shape).
std::optional<Digest> read_digest(std::string_view text);
std::optional<std::string> text_at_seq(const Digest& digest, std::uint64_t seq);

// One seq looked up in a digest document without reading it into a `Digest`:
// always the answer of `read_digest` and then `text_at_seq`.
struct SeqLookup {
  bool readable = false;            // false: the document is unreadable; text is then absent
  std::optional<std::string> text;  // the first committed agent entry with the seq
  bool operator==(const SeqLookup&) const = default;
};
SeqLookup lookup_seq(std::string_view document, std::uint64_t seq);
// The single pass behind `lookup_seq`, alone. None when it leaves the
// document to `read_digest`: one that is unreadable or has the wrong shape, and
// the rare readable one nested deeper than the pass goes (64 containers).
std::optional<SeqLookup> quick_lookup_seq(std::string_view document, std::uint64_t seq);

// ---- For tests only: the program looks up one seq at a time (lookup_seq). ----
// The codes of every committed agent entry, each with its entry's seq.
std::vector<SeqCode> scan_digest(const Digest& digest);

}  // namespace kelto

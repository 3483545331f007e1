// A digest document: read it, look up every seq it holds and scan it whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "digest.hpp"

namespace {

void check(bool fact) {
  if (!fact) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto digest = kelto::read_digest(text);
  if (!digest) return 0;

  std::set<std::uint64_t> committed;
  for (const auto& turn : digest->turns) {
    for (const auto& entry : turn.entries) {
      if (!entry || !entry->seq) continue;
      // The first entry with a seq is the one a lookup finds.
      const auto found = kelto::text_at_seq(*digest, *entry->seq);
      check(found.has_value());
      if (committed.insert(*entry->seq).second) check(*found == entry->text);
    }
  }
  for (const std::uint64_t seq : {std::uint64_t{0}, std::uint64_t{1}, UINT64_MAX}) {
    check(kelto::text_at_seq(*digest, seq).has_value() == (committed.count(seq) == 1));
  }
  for (const auto& [seq, code] : kelto::scan_digest(*digest)) check(committed.count(seq) == 1);
  return 0;
}

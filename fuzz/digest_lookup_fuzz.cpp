// A seq (the first byte) and a digest document (the rest): the single-pass
// lookup answers as read_digest and text_at_seq do, for that seq and for the
// seqs the document holds, whether the quick pass answers itself or not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "digest.hpp"

namespace {

// Each lookup reads the whole document, so a few seqs are enough.
constexpr std::size_t SEQS_CHECKED = 8;

void check(bool fact) {
  if (!fact) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto digest = kelto::read_digest(text);

  std::set<std::uint64_t> seqs = {data[0], UINT64_MAX};
  for (const auto& turn : digest ? digest->turns : std::vector<kelto::Turn>{}) {
    for (const auto& entry : turn.entries) {
      if (entry && entry->seq && seqs.size() < SEQS_CHECKED) seqs.insert(*entry->seq);
    }
  }
  for (const std::uint64_t seq : seqs) {
    const kelto::SeqLookup want =
        digest ? kelto::SeqLookup{true, kelto::text_at_seq(*digest, seq)} : kelto::SeqLookup{};
    check(kelto::lookup_seq(text, seq) == want);
    if (const auto quick = kelto::quick_lookup_seq(text, seq)) check(*quick == want);
  }
  return 0;
}

// word_scan: finds bytes in text eight at a time, the way the hot scanners
// (frame bodies, digest strings, the UTF-8 check) pass over their plain runs.
// Each test of a word gives its flags: the high bit of every byte that matches.
// Header only, so that the scanners inline it; nothing here allocates.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kelto::word_scan {

constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;
constexpr std::uint64_t LOW_BITS = 0x7F7F7F7F7F7F7F7F;

// The eight bytes at p as one word (p need not be aligned).
inline std::uint64_t load(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Flags the zero bytes of word. Exact: the sum of the low seven bits never
// carries into the next byte, so a flag marks a zero byte and nothing else,
// whichever end of the word comes first in memory.
constexpr std::uint64_t zero_bytes(std::uint64_t word) {
  return ~(((word & LOW_BITS) + LOW_BITS) | word) & HIGH_BITS;
}
// Flags the bytes equal to c.
constexpr std::uint64_t bytes_equal(std::uint64_t word, char c) {
  return zero_bytes(word ^ (EVERY_BYTE * static_cast<unsigned char>(c)));
}
// Flags the bytes below 0x20: adding 0x60 to the low seven bits leaves the
// high bit clear exactly for those (and the high bit of the byte is clear).
constexpr std::uint64_t control_bytes(std::uint64_t word) {
  return ~((word & LOW_BITS) + EVERY_BYTE * 0x60) & ~word & HIGH_BITS;
}
// Flags the bytes from 0x80 up: the bytes of multi-byte UTF-8 sequences.
constexpr std::uint64_t high_bytes(std::uint64_t word) { return word & HIGH_BITS; }

// Where in memory the first flagged byte of a word lies, 0 to 7; flags must
// not be 0.
constexpr int first_flagged(std::uint64_t flags) {
  const int bit = std::endian::native == std::endian::little ? std::countr_zero(flags)
                                                             : std::countl_zero(flags);
  return bit / 8;
}

// The first byte in [p, end) that stops a run, or end: word_flags flags the
// stops of a word, is_stop tells one byte, and the two must agree.
template <typename WordFlags, typename IsStop>
const char* find_stop(const char* p, const char* end, WordFlags word_flags, IsStop is_stop) {
  for (; end - p >= 8; p += 8) {
    if (const std::uint64_t flags = word_flags(load(p))) return p + first_flagged(flags);
  }
  while (p != end && !is_stop(*p)) ++p;
  return p;
}

}  // namespace kelto::word_scan

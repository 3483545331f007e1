#include "word_scan.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace kelto {
namespace {

// The flags of one test over the eight bytes of text, read as a word, as the
// offsets of the flagged bytes.
template <typename Flags>
std::string flagged(const std::string& text, Flags flags) {
  std::string offsets;
  std::uint64_t word = flags(word_scan::load(text.data()));
  while (word != 0) {
    const int at = word_scan::first_flagged(word);
    offsets += std::to_string(at);
    // Clear the flag just found: the high bit of the byte at that offset.
    char bytes[8] = {};
    bytes[at] = static_cast<char>(0x80);
    word &= ~word_scan::load(bytes);
  }
  return offsets;
}

TEST(WordScan, FlagsExactlyTheMatchingBytes) {
  struct Case {
    std::string text;  // eight bytes
    std::string zero, quote, control, high;
  };
  const Case cases[] = {
      {std::string("ab\0\1cd\"e", 8), "2", "6", "23", ""},
      // A borrow-based zero test also flags the 0x01 after a zero byte.
      {std::string("\0\1\0\1\0\1\0\1", 8), "0246", "", "01234567", ""},
      {"\x1f \x7f\x80\xff\"!#", "", "5", "0", "34"},
      {std::string("\"\"\"\"\"\"\"\"", 8), "", "01234567", "", ""},
      {"plain ok", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(flagged(c.text, word_scan::zero_bytes), c.zero);
    EXPECT_EQ(flagged(c.text, [](std::uint64_t w) { return word_scan::bytes_equal(w, '"'); }),
              c.quote);
    EXPECT_EQ(flagged(c.text, word_scan::control_bytes), c.control);
    EXPECT_EQ(flagged(c.text, word_scan::high_bytes), c.high);
  }
}

TEST(WordScan, FindStopFindsTheFirstStopWhereverItFalls) {
  const auto is_quote = [](char c) { return c == '"'; };
  const auto quotes = [](std::uint64_t w) { return word_scan::bytes_equal(w, '"'); };
  for (std::size_t size = 0; size <= 20; ++size) {
    const std::string plain(size, 'x');
    EXPECT_EQ(word_scan::find_stop(plain.data(), plain.data() + size, quotes, is_quote),
              plain.data() + size);
    for (std::size_t at = 0; at < size; ++at) {
      SCOPED_TRACE("size " + std::to_string(size) + ", stop at " + std::to_string(at));
      std::string text = plain;
      text[at] = '"';
      if (at + 3 < size) text[at + 3] = '"';  // a later stop in the same word
      EXPECT_EQ(word_scan::find_stop(text.data(), text.data() + size, quotes, is_quote),
                text.data() + at);
    }
  }
}

}  // namespace
}  // namespace kelto

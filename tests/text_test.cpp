#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelto {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachInvalidSubpartOnce) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xE2\x9F\xB3 \xE2\x80\x94 \xF0\x9F\x98\x80", "\xE2\x9F\xB3 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"\xFF", fffd},
      {"a\x80z", "a" + fffd + "z"},
      {"\xC0\xAF", fffd + fffd},                        // overlong lead byte
      {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE2\x9F", fffd},                               // cut at the end
      {"\xE2\x9Fx", fffd + "x"},                        // cut in the middle
      {"\xF0\x9F\x98", fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.want);
  }
}

TEST(Utf8ValidPrefix, StopsAtTheFirstInvalidByteWhereverItFalls) {
  struct Case {
    std::string bytes;
    std::size_t want;
  };
  const std::string eight = "abcdefgh";
  const Case cases[] = {
      {"", 0},
      {eight + eight, 16},
      {eight + "\xFF" + eight, 8},
      {"abcdefg\xFF" + eight, 7},       // inside the first eight-byte word
      {eight + "abcdefg\xE2\x9F", 15},  // a sequence cut at the end
      {"abcdefg\xE2\x9F\xB3" + eight + "\xC0", 18},
      {"\xE2\x9F\xB3\xE2\x80\x94\xF0\x9F\x98\x80", 10},
      {"\xED\xA0\x80", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8_valid_prefix(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace kelto

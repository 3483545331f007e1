#include "text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

TEST(DecodeHexInto, ReadsPairsOfDigitsInEitherCaseIntoExactlyTheRoomGiven) {
  struct Case {
    std::string_view hex;
    std::size_t room;
    std::optional<std::vector<unsigned char>> want;
  };
  const Case cases[] = {
      {"00ff7A", 3, std::vector<unsigned char>{0x00, 0xff, 0x7a}},
      {"DeadBeef", 4, std::vector<unsigned char>{0xde, 0xad, 0xbe, 0xef}},
      {"", 0, std::vector<unsigned char>{}},
      {"abc", 1, std::nullopt},  // a digit left over
      {"abc", 2, std::nullopt},
      {"abcd", 1, std::nullopt},  // more digits than room
      {"ab", 2, std::nullopt},    // less
      {"0 ", 1, std::nullopt},
      {"+1", 1, std::nullopt},
      {"\xc3\xa9", 1, std::nullopt},
      {"09AFaf", 3, std::vector<unsigned char>{0x09, 0xaf, 0xaf}},  // each range at its ends
      {"0/", 1, std::nullopt},  // and the characters just outside them
      {"0:", 1, std::nullopt},
      {"0@", 1, std::nullopt},
      {"0G", 1, std::nullopt},
      {"0`", 1, std::nullopt},
      {"0g", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    std::vector<unsigned char> out(c.room);
    const bool decoded = decode_hex_into(c.hex, out);
    EXPECT_EQ(decoded ? std::optional(out) : std::nullopt, c.want);
  }
}

TEST(TrimmedLines, SplitsAtLineFeedsAndTrimsEachLine) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Lines want;
  };
  const Case cases[] = {
      {"", {""}},
      {"one", {"one"}},
      {"one\n", {"one", ""}},
      {"\n\n", {"", "", ""}},
      {"  a b \r\n\tc\r\n", {"a b", "c", ""}},
      {"x\n  \ny", {"x", "", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Lines got;
    for (const std::string_view line : trimmed_lines(c.text)) got.push_back(line);
    EXPECT_EQ(got, c.want);
  }
}

TEST(FirstLineCut, KeepsOneLineOfAtMostTheGivenCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"", 5, ""},
      {" \n \r\n", 5, ""},
      {"short\nsecond", 5, "short"},
      {"longer", 5, "longe…"},
      {"ééééééé", 3, "ééé…"},  // two bytes each: never cut inside one
      {"⟳⟳⟳", 3, "⟳⟳⟳"},
      {"  padded  \r\n", 10, "padded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(first_line_cut(c.text, c.max), c.want);
  }
}

}  // namespace
}  // namespace kelto

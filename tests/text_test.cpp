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
  // A valid sequence cut short gives one replacement for all its bytes, so E2 9F yields one. ED A0
  // 80 yields three: A0 cannot follow ED, so ED stands alone and each leftover continuation byte
  // is invalid by itself.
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
  // The result counts bytes, not characters: seven letters, a three-byte sequence and eight more
  // letters give 18 before the C0. Joining with eight also keeps its leading "a" from being read
  // as another digit of the \xFF escape.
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
    // An empty vector means success with nothing to write; nullopt means the input was refused.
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
    // The buffer is compared only after success, so what a failed decode leaves in it is not
    // checked.
    EXPECT_EQ(decoded ? std::optional(out) : std::nullopt, c.want);
  }
}

TEST(TrimmedLines, SplitsAtLineFeedsAndTrimsEachLine) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Lines want;
  };
  // Line feeds separate lines rather than end them, so n of them give n + 1 lines, and empty text
  // still gives one.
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

TEST(TerminalEscaped, ShowsWhatWouldActInATerminal) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"ci_run", "ci_run"},
      {"", ""},
      // A title set, a screen cleared, a bell, a line forged.
      {"a\x1b]0;owned\x07z", "a\\x1b]0;owned\\x07z"},
      {"\x1b[2J", "\\x1b[2J"},
      {"one\ntwo\r\t", "one\\x0atwo\\x0d\\x09"},
      {"\x7f", "\\x7f"},
      // C1 controls as UTF-8 (U+009B, the one-byte CSI), and as bare bytes,
      // which are no UTF-8.
      {"\xc2\x9b"
       "2J",
       "\\u009b2J"},
      {"\x9b\xff", "\\x9b\\xff"},
      // A right-to-left override, an isolate, a mark, a line separator.
      {"\u202Eevil", "\\u202eevil"},
      {"\u2067x\u2069", "\\u2067x\\u2069"},
      {"\u200F\u061C", "\\u200f\\u061c"},
      {"a\u2028b", "a\\u2028b"},
      // What shows as itself stays: letters of any script, symbols, a
      // backslash, so that escaping twice changes nothing.
      {"Zoë — שרה ⟳ ≤", "Zoë — שרה ⟳ ≤"},
      {"C:\\Users\\ada", "C:\\Users\\ada"},
      {"\\x1b", "\\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(terminal_escaped(c.text), c.want);
    EXPECT_EQ(terminal_escaped(terminal_escaped(c.text)), c.want);
  }
  EXPECT_EQ(terminal_lines("kelto-shell: \x1b[31mred\n  next\r\n"),
            "kelto-shell: \\x1b[31mred\n  next\\x0d\n");
}

}  // namespace
}  // namespace kelto

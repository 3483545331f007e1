/*
 * Feeds echo_cut a table of texts and compares each result whole, pinning a limit of 64
 * characters, not bytes, with an ellipsis added only when something was cut.
 */
#include "echo.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelto {
namespace {

// Repeats a whole multi-byte character, which the fill constructor of std::string cannot do, as it
// repeats a single char.
std::string times(std::size_t n, const std::string& piece) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(EchoCut, KeepsOrdinaryTextAndCutsLongTextAfter64Characters) {
  const std::string e_acute = "\u00E9";   // two bytes
  const std::string ring = "\u27F3";      // three bytes
  const std::string grin = "\U0001F600";  // four bytes
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  // The ellipsis comes on top of the 64 characters kept. With 63 letters and a three-byte 64th
  // character, 66 bytes stay before it. A lead byte with one continuation byte at the end counts
  // as one character: 63 + 1 = 64, so nothing is cut.
  const Case cases[] = {
      {"empty", "", ""},
      {"64 letters", std::string(64, 'x'), std::string(64, 'x')},
      {"65 letters", std::string(65, 'x'), std::string(64, 'x') + "\u2026"},
      {"140000 letters", std::string(140000, 'x'), std::string(64, 'x') + "\u2026"},
      {"64 two-byte characters", times(64, e_acute), times(64, e_acute)},
      {"65 two-byte characters", times(65, e_acute), times(64, e_acute) + "\u2026"},
      {"a three-byte 64th character", std::string(63, 'a') + ring + "bc",
       std::string(63, 'a') + ring + "\u2026"},
      {"a four-byte 65th character", std::string(64, 'a') + grin, std::string(64, 'a') + "\u2026"},
      {"four-byte characters", times(70, grin), times(64, grin) + "\u2026"},
      {"stray bytes count one each", std::string(65, '\x80'), std::string(64, '\x80') + "\u2026"},
      {"a lead byte cut short at the end", std::string(63, 'a') + "\xE2\x9F",
       std::string(63, 'a') + "\xE2\x9F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(echo_cut(c.text), c.want);
  }
}

}  // namespace
}  // namespace kelto

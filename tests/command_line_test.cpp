/*
 * Checks how a program and its arguments become one Windows command line, and how a text is cut
 * when it would not fit. windows_command_line quotes each argument so that the C runtime splits
 * the line back into the same words, or gives nullopt where the words cannot pass unchanged.
 * fit_last_argument keeps a body whole where the room allows and otherwise cuts it down to
 * CUT_MARK, the same lower bound that cut_to_fit has.
 */
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelto {
namespace {

using namespace std::string_literals;

TEST(CommandLine, QuotesEachArgumentByTheCRuntimeRules) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string want;  // after the program, `"C:\hox\hox.exe"`
  };
  // Backslashes double only before a quote, the closing one included: `C:\Program Files\` gets a
  // second one at its end, while the two inside `a\\b c` stay two. Before a quote in the text, n
  // backslashes become 2n + 1, so the two in `a\\"b` are written as five.
  const Case cases[] = {
      {"no arguments", {}, ""},
      {"plain words stay bare", {"api", "--link", "tok-1"}, R"( api --link tok-1)"},
      {"empty", {""}, R"( "")"},
      {"empty between others", {"a", "", "b"}, R"( a "" b)"},
      {"space", {"two words"}, R"( "two words")"},
      {"lone space", {" "}, R"( " ")"},
      {"tab", {"a\tb"}, " \"a\tb\""},
      {"line feed", {"one\ntwo\n"}, " \"one\ntwo\n\""},
      {"vertical tab", {"a\vb"}, " \"a\vb\""},
      {"carriage return stays bare", {"a\rb"}, " a\rb"},
      {"quotes", {R"(say "hi")"}, R"( "say \"hi\"")"},
      {"lone quote", {R"(")"}, R"( "\"")"},
      {"two quotes", {R"("")"}, R"( "\"\"")"},
      {"backslashes alone are literal", {R"(C:\dir\file)"}, R"( C:\dir\file)"},
      {"unc path", {R"(\\server\share)"}, R"( \\server\share)"},
      {"trailing backslash, bare", {R"(C:\dir\)"}, R"( C:\dir\)"},
      {"trailing backslash, quoted", {R"(C:\Program Files\)"}, R"( "C:\Program Files\\")"},
      {"two trailing backslashes, quoted", {R"(a b\\)"}, R"( "a b\\\\")"},
      {"backslash before a quote", {R"(a\"b)"}, R"( "a\\\"b")"},
      {"two backslashes before a quote", {R"(a\\"b)"}, R"( "a\\\\\"b")"},
      {"backslash, quote, backslash", {R"(\"\)"}, R"( "\\\"\\")"},
      {"quote at the end", {R"(ends with quote")"}, R"( "ends with quote\"")"},
      {"backslashes not before a quote, quoted", {R"(a\\b c)"}, R"( "a\\b c")"},
      {"shell characters mean nothing here",
       {"%PATH%", "!x!", "^", "&", "|", "<", ">"},
       R"( %PATH% !x! ^ & | < >)"},
      {"shell characters with a space", {"a & b | c > d"}, R"( "a & b | c > d")"},
      {"non-ASCII passes as it is",
       {"\xE2\x9F\xB3 retry", "\xF0\x9F\x99\x82"},
       " \"\xE2\x9F\xB3 retry\" \xF0\x9F\x99\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each `want` brings its own leading space, so an empty argument list must leave nothing at
    // all after the program.
    EXPECT_EQ(windows_command_line(R"(C:\hox\hox.exe)", c.args), R"("C:\hox\hox.exe")" + c.want);
  }
}

TEST(CommandLine, QuotesTheProgramWithoutBackslashRules) {
  struct Case {
    const char* program;
    const char* want;
  };
  const Case cases[] = {
      {"hox", R"("hox")"},
      {R"(C:\Program Files\hox\hox.exe)", R"("C:\Program Files\hox\hox.exe")"},
      // The first word ends at the next quote, backslashes or not.
      {R"(C:\odd\)", R"("C:\odd\")"},
      {"Z:/work/build/kelto_test_child.exe", R"("Z:/work/build/kelto_test_child.exe")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(windows_command_line(c.program, {"x"}), std::string(c.want) + " x");
  }
}

TEST(CommandLine, RefusesWhatCannotBePassedUnchanged) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  };
  // The `s` literals keep their full length, so the NUL reaches the function instead of ending the
  // string early. A quote is refused only in the program, whose word has no way to escape one.
  const Case cases[] = {
      {"NUL in an argument", "hox", {"a\0b"s}},
      {"NUL alone", "hox", {"ok", "\0"s}},
      {"NUL in the program", "h\0x"s, {}},
      {"quote in the program", R"(C:\a"b\hox.exe)", {}},
      {"quote ending the program", R"(hox")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows_command_line(c.program, c.args), std::nullopt);
  }
}

TEST(CutToFit, KeepsTheLongestStartOfWholeCharactersThatFitsWithTheMark) {
  const std::string mark(CUT_MARK);
  // Gives a test on the whole candidate, mark included. With 59 bytes of room for a text of 60,
  // the mark's own bytes come out of the 59 and the text keeps the rest.
  const auto at_most = [](std::size_t bytes) {
    return [bytes](std::string_view text) { return text.size() <= bytes; };
  };
  struct Case {
    const char* name;
    std::string text;
    std::size_t room;
    std::string want;
  };
  // Texts longer than the mark, so that a cut is shorter than the text.
  const std::string long_a(60, 'a');
  const std::string wide = "ab\u27F3" + std::string(60, 'c');  // ⟳ is three bytes
  // The mark is the least that comes back from a cut: a room of 2 bytes still gives it whole.
  // `ab⟳` is 5 bytes, so 4 bytes beside the mark cut back to `ab` and do not split the character.
  const Case cases[] = {
      {"fits", long_a, 60, long_a},
      {"empty fits", "", 0, ""},
      {"one byte over", long_a, 59, long_a.substr(0, 59 - mark.size()) + mark},
      {"before a character that does not fit whole", wide, 4 + mark.size(), "ab" + mark},
      {"after a whole character", wide, 5 + mark.size(), "ab\u27F3" + mark},
      {"nothing fits", long_a, 2, mark},
      {"only the mark fits", long_a, mark.size(), mark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_to_fit(c.text, at_most(c.room)), c.want);
  }
}

// Whatever the platform, a program's name past what one argument holds
// leaves room for no body.
TEST(FitLastArgument, KeepsABodyThatFitsAndCutsOneThatCannot) {
  const std::string body = "\u27F3 **kelto** idle for 2 min";
  EXPECT_EQ(fit_last_argument("hox", {"send", "alice"}, body), body);
  // The name alone uses up the room, so the body shrinks to the bare mark and the argument is not
  // left empty.
  EXPECT_EQ(fit_last_argument(std::string(140000, 'p'), {"send", "alice"}, body), CUT_MARK);
}

}  // namespace
}  // namespace kelto

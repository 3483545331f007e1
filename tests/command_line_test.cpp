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

}  // namespace
}  // namespace kelto

/*
 * Pins the one-line text from education_text() to its exact byte length, opening and closing, then
 * looks for phrases it must teach and phrases it must not contain. The two tests share no state,
 * but both depend on the wording, so a change to the text usually has to be matched here.
 */
#include "education.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace kelto {
namespace {

TEST(EducationText, HasTheExactLengthAndEnding) {
  const auto text = education_text();
  const std::string stamp = " — kelto v" KELTO_PROJECT_VERSION;
  // Keeps the unsigned subtraction below from wrapping, which would make substr throw.
  ASSERT_GE(text.size(), stamp.size());
  EXPECT_EQ(text.substr(text.size() - stamp.size()), stamp);
  // Counts bytes, not characters: in UTF-8 the dash and the opening arrow take three each.
  EXPECT_EQ(text.size() - stamp.size(), 1158u);
  EXPECT_EQ(text.rfind("⟳ **kelto** is pacing this endpoint: if you go idle for >60s", 0), 0u);
  const std::string tail = "(space-separated, CLI only). — kelto v" KELTO_PROJECT_VERSION;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(EducationText, TeachesTheCodesTheBoardAndRetiring) {
  const auto text = education_text();
  for (const char* phrase :
       {"kelto", "!!done!!", "!!wait=m!!", "this idle stretch only", "peer message", "re-arms",
        "re-emit", "KELTO-0", "never a fellow agent", "stretch board", "stretch id", "checkpoint",
        "(`:1`, `:2`, … — `:0` is its start)", "≥60s", "!!classify=<id>-<sub>:<name>!!",
        "snake_case", "fresh stretch", "retire \"<names>\"", "CLI only"}) {
    EXPECT_NE(text.find(phrase), std::string::npos) << phrase;
  }
  std::string low = text;
  // Without the unsigned char, bytes of multi-byte characters could reach tolower as negative
  // values, which is undefined.
  std::transform(low.begin(), low.end(), low.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_NE(low.find("idle"), std::string::npos);
  for (const char* banned : {"extend", "open-ended", "until the human", "until a human", "sign off",
                             "signoff", "sign-off", "shut down", "shutdown"}) {
    EXPECT_EQ(low.find(banned), std::string::npos) << banned;
  }
}

}  // namespace
}  // namespace kelto

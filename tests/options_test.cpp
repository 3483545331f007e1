/*
 * Checks command line reading at two levels: the lookup of one flag's value, and the complete set
 * of options, which exists only when a link that is not empty is given.
 */
#include "main/options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelto {
namespace {

using Args = std::vector<std::string>;

TEST(ReadOptions, NeedsALinkAndTakesTheOverrides) {
  EXPECT_EQ(read_options({"--link", "t0k"}), (Options{"t0k", {}}));
  // The inner braces hold the owner first and the id second, the reverse of the arguments here, so
  // the order of flags does not matter.
  EXPECT_EQ(read_options({"--id", "KELTO-9", "--link", "t0k", "--owner", "boss"}),
            (Options{"t0k", {"boss", "KELTO-9"}}));
  EXPECT_EQ(read_options({"--owner", "boss"}), std::nullopt);
  EXPECT_EQ(read_options({"--link"}), std::nullopt);
  EXPECT_EQ(read_options({"--link", ""}), std::nullopt);
}

TEST(FlagValue, TakesTheArgumentAfterTheFirstExactFlag) {
  const Args args{"--link", "--owner", "--owner", "bob", "--id"};
  EXPECT_EQ(flag_value(args, "--link"), "--owner");    // whatever follows
  EXPECT_EQ(flag_value(args, "--owner"), "--owner");   // first occurrence
  EXPECT_EQ(flag_value(args, "--id"), std::nullopt);   // last argument
  EXPECT_EQ(flag_value(args, "--own"), std::nullopt);  // exact match only
  EXPECT_EQ(flag_value({}, "--link"), std::nullopt);
  EXPECT_EQ(flag_value({"--link=abc"}, "--link"), std::nullopt);
  // An empty value counts as present at this level, while read_options turns down an empty link.
  EXPECT_EQ(flag_value({"--link", ""}, "--link"), "");
}

}  // namespace
}  // namespace kelto

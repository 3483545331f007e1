#include "main/holdout.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace kelto {
namespace {

TEST(ChooseHoldout, AWholePercentFromOneToFiftyTurnsItOnAnythingElseLeavesItOff) {
  struct Case {
    std::optional<std::string_view> text;
    HoldoutChoice want;
  };
  const Case cases[] = {
      {std::nullopt, {std::nullopt, false}},
      {"1", {1, false}},
      {"25", {25, false}},
      {"50", {50, false}},
      {"007", {7, false}},
      {"0", {std::nullopt, true}},
      {"51", {std::nullopt, true}},
      {"100", {std::nullopt, true}},
      {"", {std::nullopt, true}},
      {"25%", {std::nullopt, true}},
      {"+25", {std::nullopt, true}},
      {" 25", {std::nullopt, true}},
      {"-1", {std::nullopt, true}},
      {"0.5", {std::nullopt, true}},
      {"99999999999999999999999", {std::nullopt, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(unset)"));
    EXPECT_EQ(choose_holdout(c.text), c.want);
  }
}

TEST(HeldBack, ADrawBelowThePercentHoldsThePingBack) {
  EXPECT_TRUE(held_back(50, 0));
  EXPECT_TRUE(held_back(50, 49));
  EXPECT_FALSE(held_back(50, 50));
  EXPECT_FALSE(held_back(50, 99));
  EXPECT_TRUE(held_back(1, 0));
  EXPECT_FALSE(held_back(1, 1));
}

// Each draw lies from 0 to 99, and two draws made apart follow no common
// sequence: a generator seeded the same in every process (as std::random_device
// once was on MinGW) would give both the same. For draws from the system's
// entropy, 40 equal draws in a row come once in 10^80.
TEST(EntropyDraw, DrawsFromZeroToNinetyNineAndNoTwoSourcesAgree) {
  const HoldoutDraw one = entropy_draw();
  const HoldoutDraw other = entropy_draw();
  std::vector<unsigned> first;
  std::vector<unsigned> second;
  for (int i = 0; i < 40; ++i) {
    const auto a = one();
    const auto b = other();
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_LT(*a, 100u);
    EXPECT_LT(*b, 100u);
    first.push_back(*a);
    second.push_back(*b);
  }
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace kelto

#include "stretch_id.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelto {
namespace {

TEST(MintId, FollowsSplitMix64OverClockAndPid) {
  struct Case {
    std::uint64_t now_ns;
    std::uint64_t pid;
    std::string want;
  };
  // The golden gamma as clock with pid 0 seeds the generator at 0, whose
  // published first outputs end in 0xaf, 0xf4, 0x4f: indices 15, 20, 15.
  const Case cases[] = {
      {0x9E3779B97F4A7C15, 0, "hnhevc"},
      {0, 0, "nhevc3"},
      {0, 4242, "jcs2rg"},
      {1753500000123456789, 4242, "8gcii9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.now_ns, c.pid));
    EXPECT_EQ(mint_id(c.now_ns, c.pid), c.want);
  }
}

TEST(MintId, UsesOnlyTheConfusableFreeAlphabet) {
  std::set<std::string> ids;
  for (std::uint64_t i = 0; i < 50; ++i) {
    const auto id = mint_id(1753500000000000000 + i * 1000, 77);
    SCOPED_TRACE(id);
    ASSERT_EQ(id.size(), 6u);
    EXPECT_EQ(id.find_first_not_of("23456789abcdefghijkmnpqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(id.find_first_of("0o1l-"), std::string::npos);
    ids.insert(id);
  }
  EXPECT_GT(ids.size(), 1u);
}

}  // namespace
}  // namespace kelto

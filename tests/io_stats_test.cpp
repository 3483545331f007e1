/*
 * Checks how frame kinds are counted and put into a status text whose length stays bounded.
 * count_kind adds one frame to IoStats, either under a shortened key in its kinds map or, once the
 * map is full, in unkept_kinds. kinds_clause turns those counts into a clause, most frequent
 * first, and io_status_line ends with that clause. The tests take the rendering steps apart first,
 * then feed in far more kinds than are shown or kept.
 */
#include "main/io_stats.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace kelto {
namespace {

TEST(IoStatusLine, FreshStatsHaveNoKindsClause) {
  EXPECT_EQ(io_status_line(IoStats{}),
            "\nio: 0 frame(s), 0 AGENT_OUTPUT, 0 code(s); truncated 0 followed / 0 blind, 0 "
            "pointer(s) missed; 0 boundary(ies), 0 refused");
  EXPECT_EQ(kinds_clause(IoStats{}), "");
}

TEST(KindLabel, KeepsPlainCharactersAndReplacesTheRest) {
  struct Case {
    std::string kind;
    std::string want;
  };
  // Space and semicolon are replaced too, as the clause uses them as separators. The limit is 32
  // characters after replacement: in the last case 31 y's and one underscore for the three-byte
  // arrow fill it, and "zz" is dropped.
  const Case cases[] = {
      {"USER_INPUT", "USER_INPUT"},
      {"A\nB", "A_B"},
      {"", "<empty>"},
      {std::string(99, 'x'), std::string(32, 'x')},
      {"a-b c;d", "a-b_c_d"},
      {"\u27F3x\u2014", "_x_"},  // one _ per character, not per byte
      {std::string(31, 'y') + "\u27F3zz", std::string(31, 'y') + "_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(kind_label(c.kind), c.want);
  }
}

// Fills the map directly, past the limits count_kind puts on keys and their number, and leaves
// unkept_kinds as it starts.
IoStats with_kinds(const std::map<std::string, std::uint64_t>& kinds) {
  IoStats stats;
  stats.kinds = kinds;
  return stats;
}

TEST(KindsClause, ShowsTheMostFrequentKindsAndCountsTheRest) {
  std::map<std::string, std::uint64_t> twenty_five;  // K00 seen once ... K24 seen 25 times
  std::map<std::string, std::uint64_t> twenty_one;   // a to u, each seen once
  for (std::uint64_t i = 0; i < 25; ++i) {
    twenty_five[fmt::format("K{:02}", i)] = i + 1;
    if (i < 21) twenty_one[std::string(1, static_cast<char>('a' + i))] = 1;
  }
  std::map<std::string, std::uint64_t> twenty = twenty_one;
  twenty.erase("u");
  struct Case {
    const char* name;
    std::map<std::string, std::uint64_t> kinds;
    std::string want;
  };
  // Twenty kinds are shown, with ties in byte order. The rest is counted exactly, 25 - 20 = 5,
  // with "kind" in the singular for one, and exactly twenty leave no rest to mention.
  const Case cases[] = {
      {"none", {}, ""},
      {"most frequent first", {{"A", 1}, {"B", 3}, {"C", 2}}, "; kinds: B 3, C 2, A 1"},
      {"twenty-five by frequency", twenty_five,
       "; kinds: K24 25, K23 24, K22 23, K21 22, K20 21, K19 20, K18 19, K17 18, K16 17, K15 16, "
       "K14 15, K13 14, K12 13, K11 12, K10 11, K09 10, K08 9, K07 8, K06 7, K05 6, and 5 more "
       "kinds"},
      {"twenty-one equals in byte order", twenty_one,
       "; kinds: a 1, b 1, c 1, d 1, e 1, f 1, g 1, h 1, i 1, j 1, k 1, l 1, m 1, n 1, o 1, p 1, "
       "q 1, r 1, s 1, t 1, and 1 more kind"},
      {"exactly twenty", twenty,
       "; kinds: a 1, b 1, c 1, d 1, e 1, f 1, g 1, h 1, i 1, j 1, k 1, l 1, m 1, n 1, o 1, p 1, "
       "q 1, r 1, s 1, t 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kinds_clause(with_kinds(c.kinds)), c.want);
  }
}

// Thousands of long kinds still give a status line that fits one argument
// many times over.
TEST(KindsClause, StaysShortWhateverTheHostSends) {
  std::map<std::string, std::uint64_t> kinds;
  // Counts cycle through 1, 2 and 3. Twenty labels of at most 32 characters, each with a one-digit
  // count and separators, take about 720 bytes.
  for (std::uint64_t i = 0; i < 5000; ++i) kinds[fmt::format("{:0>200}", i)] = 1 + i % 3;
  const std::string line = io_status_line(with_kinds(kinds));
  EXPECT_LT(line.size(), 2000u);
  EXPECT_TRUE(line.ends_with(", and 4980 more kinds")) << line;
}

// A host that invents a new kind for every frame: the counts keep a fixed
// number of kinds, each under a bounded key, and every frame is still
// counted.
TEST(CountKind, KeepsAFixedNumberOfKindsWhateverTheHostInvents) {
  IoStats stats;
  const std::size_t fed = 25 * KEPT_KINDS;
  const std::string tail(1000, 'K');
  // The number comes first so that the kinds still differ once their keys are shortened.
  for (std::size_t i = 0; i < fed; ++i) count_kind(stats, fmt::format("{}{}", i, tail));
  count_kind(stats, "0" + tail + "differs past the key");  // counted as the kept kind 0
  ASSERT_EQ(stats.kinds.size(), KEPT_KINDS);
  std::uint64_t kept_frames = 0;
  for (const auto& [kind, frames] : stats.kinds) {
    EXPECT_LE(kind.size(), KIND_KEY_BYTES);
    kept_frames += frames;
  }
  // "0K..." sorts before the keys that start with 1 to 9, so the first entry is kind 0: once from
  // the loop, once from the extra call.
  EXPECT_EQ(stats.kinds.begin()->second, 2u);
  EXPECT_EQ(kept_frames + stats.unkept_kinds, fed + 1);
  const std::string clause = kinds_clause(stats);
  // No number here, unlike above: unkept_kinds counts frames, which does not tell how many
  // different kinds they had.
  EXPECT_TRUE(clause.ends_with(", and more kinds")) << clause;
  EXPECT_LT(clause.size(), 2000u);
}

}  // namespace
}  // namespace kelto

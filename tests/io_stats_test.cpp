#include "main/io_stats.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kelto

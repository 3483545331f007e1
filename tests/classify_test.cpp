/*
 * Checks how apply_classify turns a checkpoint of the live board into a sample for a named class.
 * It refuses with a text when the id, the checkpoint or a missing resume stands in the way.
 * Otherwise it adds the seconds to the registry and replaces the board with a new one, under the
 * id that fresh supplies.
 */
#include "classify.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelto {
namespace {

TEST(ApplyClassify, RefusesWithExactTextsAndFoldsIntoAFreshBoard) {
  StretchBoard board = StretchBoard::birth("abc234", 0);
  OwnerState state;
  const auto fresh = [] { return std::string("new777"); };

  EXPECT_EQ(apply_classify(board, state, "abc234", 0, "ci_run", 5000, fresh),
            ClassifyResult(std::string("no reported checkpoint yet")));
  board.resume(300000);
  EXPECT_EQ(
      apply_classify(board, state, "zzz999", 0, "ci_run", 5000, fresh),
      ClassifyResult(std::string("no live board `zzz999` \u2014 the live board is `abc234`")));
  EXPECT_EQ(apply_classify(board, state, "abc234", 7, "ci_run", 5000, fresh),
            ClassifyResult(std::string(
                "no checkpoint `:7` on board `abc234` \u2014 rolled off or never marked")));
  // The refusals above must leave both the registry and the board's id as they were.
  EXPECT_TRUE(state.registry.empty());
  EXPECT_EQ(board.id(), "abc234");

  // From checkpoint 0 at 0 to the resume at 300000 ms is 300 seconds. The call's own time, 5000,
  // becomes the new board's birth.
  EXPECT_EQ(apply_classify(board, state, "abc234", 0, "ci_run", 5000, fresh),
            ClassifyResult(Classified{300, "new777"}));
  ASSERT_EQ(state.registry.count("ci_run"), 1u);
  EXPECT_EQ(state.registry.at("ci_run").count, 1u);
  EXPECT_DOUBLE_EQ(state.registry.at("ci_run").mean_secs, 300.0);
  EXPECT_EQ(board, StretchBoard::birth("new777", 5000));

  // The new board has no resume yet, and still the refusal is about the id, so the id is checked
  // before the resume.
  const auto again = apply_classify(board, state, "abc234", 0, "ci_run", 6000, fresh);
  ASSERT_TRUE(std::holds_alternative<std::string>(again));
  EXPECT_NE(std::get<std::string>(again).find("no live board `abc234`"), std::string::npos);
  EXPECT_EQ(state.registry.at("ci_run").count, 1u);
}

// The id is as long as the owner or the agent wrote it; the refusal that
// repeats it cuts it, so that it can still be sent.
TEST(ApplyClassify, CutsALongIdInTheRefusal) {
  StretchBoard board = StretchBoard::birth("abc234", 0);
  OwnerState state;
  const auto fresh = [] { return std::string("new777"); };
  EXPECT_EQ(
      apply_classify(board, state, std::string(140000, 'q'), 0, "ci_run", 5000, fresh),
      ClassifyResult("no live board `" + std::string(64, 'q') + "…` — the live board is `abc234`"));
}

}  // namespace
}  // namespace kelto

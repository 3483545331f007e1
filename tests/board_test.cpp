#include "board.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>
#include <variant>
#include <vector>

namespace kelto {
namespace {

using Fold = std::variant<std::uint64_t, FoldRefusal>;

// An empty board cannot be made, so nothing that reads its first checkpoint
// (the status answer does) meets one.
static_assert(!std::is_default_constructible_v<StretchBoard>);

TEST(StretchBoard, BirthHoldsOnlyCheckpointZeroAndMintsCountUp) {
  auto board = StretchBoard::birth("abc234", 1000);
  EXPECT_EQ(board.id(), "abc234");
  EXPECT_EQ(board.checkpoints(), (std::vector<Checkpoint>{{0, 1000}}));
  EXPECT_EQ(board.last_resume(), std::nullopt);

  EXPECT_EQ(board.mint(2000), 1u);
  EXPECT_EQ(board.mint(3000), 2u);
  EXPECT_EQ(board.checkpoints(), (std::vector<Checkpoint>{{0, 1000}, {1, 2000}, {2, 3000}}));
}

TEST(StretchBoard, RollsOffTheOldestPastTenAndNeverReusesANumber) {
  auto board = StretchBoard::birth("abc234", 0);
  for (std::uint64_t at = 1000; at <= 10000; at += 1000) board.mint(at);
  ASSERT_EQ(board.checkpoints().size(), 10u);
  EXPECT_EQ(board.checkpoints().front(), (Checkpoint{1, 1000}));
  EXPECT_EQ(board.checkpoints().back(), (Checkpoint{10, 10000}));

  board.resume(60000);
  EXPECT_EQ(board.fold(0), Fold{FoldRefusal::DeadSub});
  EXPECT_EQ(board.fold(1), Fold{std::uint64_t{59}});

  // The next mint is :11, and :1 rolls off in its turn.
  EXPECT_EQ(board.mint(11000), 11u);
  EXPECT_EQ(board.checkpoints().size(), 10u);
  EXPECT_EQ(board.checkpoints().front(), (Checkpoint{2, 2000}));
  EXPECT_EQ(board.fold(1), Fold{FoldRefusal::DeadSub});
}

TEST(StretchBoard, FoldsToTheLatestResume) {
  auto board = StretchBoard::birth("abc234", 0);
  board.mint(600000);
  board.resume(1260000);
  EXPECT_EQ(board.fold(0), Fold{std::uint64_t{1260}});
  EXPECT_EQ(board.fold(1), Fold{std::uint64_t{660}});

  board.resume(1500000);
  EXPECT_EQ(board.fold(1), Fold{std::uint64_t{900}});

  // The last resume wins even when it is earlier than the one before.
  board.resume(700000);
  EXPECT_EQ(board.fold(1), Fold{std::uint64_t{100}});
  EXPECT_EQ(board.last_resume(), 700000u);
}

TEST(StretchBoard, FoldDropsTheRemainderAndSaturatesAtZero) {
  struct Case {
    std::uint64_t at;
    std::uint64_t resume;
    std::uint64_t want;
  };
  const Case cases[] = {
      {0, 1999, 1},         // remainder dropped
      {0, 999, 0},          // under a second
      {5000, 5000, 0},      // marked at the resume
      {180000, 120000, 0},  // marked after the resume: no wrap-around
      {0, UINT64_MAX, UINT64_MAX / 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "at " << c.at << " resume " << c.resume);
    auto board = StretchBoard::birth("abc234", c.at);
    board.resume(c.resume);
    EXPECT_EQ(board.fold(0), Fold{c.want});
  }
}

TEST(StretchBoard, RefusesNoResumeBeforeDeadSub) {
  auto board = StretchBoard::birth("abc234", 0);
  EXPECT_EQ(board.fold(0), Fold{FoldRefusal::NoResumeYet});
  // Even a number that names no checkpoint is refused for the missing resume first.
  EXPECT_EQ(board.fold(7), Fold{FoldRefusal::NoResumeYet});

  board.resume(120000);
  EXPECT_EQ(board.fold(7), Fold{FoldRefusal::DeadSub});
  EXPECT_EQ(board.mint(180000), 1u);
  EXPECT_EQ(board.fold(1), Fold{std::uint64_t{0}});

  const auto before = board;
  (void)board.fold(9);
  EXPECT_EQ(board, before);
}

TEST(StretchBoard, RendersCheckpointsAndRefusalsByName) {
  std::ostringstream out;
  out << Checkpoint{2, 3000} << '|' << FoldRefusal::NoResumeYet << '|' << FoldRefusal::DeadSub;
  EXPECT_EQ(out.str(), "Checkpoint { sub: 2, at: 3000 }|NoResumeYet|DeadSub");
}

}  // namespace
}  // namespace kelto

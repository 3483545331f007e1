/*
 * Pins the exact text that the stretch report, the board status and the version suffix give, so a
 * change of wording in them has to be made here too. The report tests build a StretchBoard by hand
 * (birth, then mint for each later checkpoint, then resume) and pass it with an idle time, a
 * ready-made time stamp and an OwnerState. What comes back is compared with HEAD, the checkpoint
 * lines and CLASSIFY joined in that order, or with the class listing that follows CLASSIFY. Times
 * are fixed numbers, so no clock is read.
 */
#include "report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

namespace kelto {
namespace {

// Lowers byte by byte; the lambda takes unsigned char because std::tolower is undefined for
// negative values, which the UTF-8 bytes of the report could otherwise become.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Marks at 0 and 600000 ms with a resume at 1260000 ms give spans of 21 and 11 minutes.
StretchBoard reported_board() {
  auto board = StretchBoard::birth("abc234", 0);
  board.mint(600000);
  board.resume(1260000);
  return board;
}

// Holds the id `abc234`, the stamp and an idle time of 8m20s, so a test that compares against it
// must pass matching arguments.
const std::string HEAD =
    "⟳ **kelto** stretch board `abc234` — resumed 14:05 2026-07-26 (local tz) after ~8m20s idle. "
    "Checkpoints (waits marked on this stretch, oldest = `:0` its start; each shown with "
    "wall-clock since it was marked):";
const std::string CLASSIFY =
    "\nIf one of these was a recurring kind of wait, classify it by its checkpoint — emit "
    "`!!classify=abc234-<sub>:<name>!!` (snake_case name, e.g. `ci_run`, `peer_review`) or `hox "
    "shell cmd KELTO-0 classify abc234-<sub> <name>` — kelto folds that checkpoint's shown time "
    "into the class's running average and starts a fresh stretch.";

TEST(Reportable, StartsAtOneMinute) {
  EXPECT_FALSE(reportable(0));
  EXPECT_FALSE(reportable(59999));
  EXPECT_TRUE(reportable(60000));
  EXPECT_TRUE(reportable(UINT64_MAX));
}

TEST(StretchReport, ShowsCheckpointsNewestFirstWithoutClasses) {
  // 500999 ms still reads 8m20s: the part second is dropped, not rounded up.
  const auto report = stretch_report(500999, "14:05 2026-07-26", reported_board(), "KELTO-0",
                                     OwnerState{}, "state/alice.json");
  EXPECT_EQ(report, HEAD + "\n:1 ~11m\n:0 ~21m" + CLASSIFY);
  EXPECT_EQ(report.find("classified waits"), std::string::npos);
  EXPECT_EQ(report.find("kelto v"), std::string::npos);
  const auto low = lower(report);
  for (const char* banned : {"sign off", "signoff", "sign-off", "shut down", "shutdown"}) {
    EXPECT_EQ(low.find(banned), std::string::npos) << banned;
  }
}

TEST(StretchReport, MeasuresToZeroWithoutAResumeAndSaturatesLaterMarks) {
  auto board = StretchBoard::birth("abc234", 5000);
  board.mint(7000);
  EXPECT_EQ(stretch_report(500000, "14:05 2026-07-26", board, "KELTO-0", OwnerState{}, "f"),
            HEAD + "\n:1 ~0s\n:0 ~0s" + CLASSIFY);

  // A wait marked while busy, after the resume, shows 0 rather than a wrapped span.
  board.resume(3605000 + 5000);
  // The resume is at 3610000 ms, so :0 shows 3605 s and :1 shows 3603 s, while this mark comes 390
  // s after it.
  board.mint(4000000);
  const auto report =
      stretch_report(500000, "14:05 2026-07-26", board, "KELTO-0", OwnerState{}, "f");
  EXPECT_NE(report.find("\n:2 ~0s\n:1 ~1h0m3s\n:0 ~1h0m5s\nIf one"), std::string::npos) << report;
}

TEST(StretchReport, ListsFifteenClassesByCountThenName) {
  OwnerState state;
  for (int i = 0; i < 18; ++i) {
    // Counts fall from 100 to 83 as names rise, so class_14 with 86 is the last one listed and
    // three are left over.
    state.registry[fmt::format("class_{:02}", i)] =
        ClassStat{static_cast<std::uint64_t>(100 - i), 90.0, 1};
  }
  const auto report = stretch_report(500000, "14:05 2026-07-26", reported_board(), "KELTO-0", state,
                                     "state/alice.json");
  const auto listing = report.substr(report.find("fresh stretch.") + 14);
  std::string want = " Your classified waits so far: ";
  for (int i = 0; i < 15; ++i) {
    if (i != 0) want += "; ";
    want += fmt::format("class_{:02} ~1m30s ×{}", i, 100 - i);
  }
  want += " (+3 more in `state/alice.json`).";
  EXPECT_EQ(listing, want);
  // 31 is the length of the lead-in, so the first class must follow it directly.
  EXPECT_EQ(listing.rfind("class_00 ~1m30s ×100", 31), 31u);
  EXPECT_NE(listing.find("; class_14 ~1m30s ×86 (+3"), std::string::npos);
  EXPECT_EQ(listing.find("class_15"), std::string::npos);
}

TEST(StretchReport, OrdersEqualCountsByNameAndRoundsMeans) {
  OwnerState state;
  state.registry["peer_wait"] = ClassStat{2, 242.5, 1};
  state.registry["ci_run"] = ClassStat{2, 59.4, 1};
  // A negative mean shows as 0s, and capital Z sorts before the lower-case names because the order
  // is by byte.
  state.registry["Z_upper"] = ClassStat{2, -3.0, 1};
  state.registry["a_once"] = ClassStat{1, 3600.0, 1};
  // A mean too large for 64 bits is held at UINT64_MAX seconds, which is the hour figure expected
  // below; 242.5 s, by contrast, rounds up to 4m3s.
  state.registry["busy"] = ClassStat{7, 1e30, 1};
  const auto report =
      stretch_report(500000, "14:05 2026-07-26", reported_board(), "KELTO-0", state, "f");
  EXPECT_EQ(report.substr(report.find("fresh stretch.") + 14),
            " Your classified waits so far: busy ~5124095576030431h0m15s ×7; Z_upper ~0s ×2; "
            "ci_run ~59s ×2; peer_wait ~4m3s ×2; a_once ~1h ×1.");
}

TEST(StretchReport, ListsExactlyFifteenWithoutATail) {
  OwnerState state;
  for (int i = 0; i < 15; ++i) state.registry[fmt::format("c{:02}", i)] = ClassStat{1, 1.0, 1};
  const auto report =
      stretch_report(500000, "14:05 2026-07-26", reported_board(), "KELTO-0", state, "f");
  EXPECT_NE(report.find("c14 ~1s ×1."), std::string::npos);
  EXPECT_EQ(report.find("more in"), std::string::npos);
  EXPECT_EQ(report.back(), '.');
}

TEST(BoardStatus, NamesTheRangeAndWhetherAResumeWasRecorded) {
  auto board = StretchBoard::birth("abc234", 0);
  EXPECT_EQ(board_status(board), " Live board `abc234` — checkpoints :0; no resume reported yet.");
  board.mint(1000);
  board.mint(2000);
  board.resume(60000);
  EXPECT_EQ(board_status(board),
            " Live board `abc234` — checkpoints :0..:2; deltas measure to the last resume.");
  // Ten more marks make thirteen in all; the oldest three drop off, and the rest keep their
  // numbers.
  for (std::uint64_t at = 3000; at <= 12000; at += 1000) board.mint(at);
  EXPECT_EQ(board_status(board),
            " Live board `abc234` — checkpoints :3..:12; deltas measure to the last resume.");
}

TEST(VersionStamp, IsTheExactSuffix) {
  EXPECT_EQ(version_stamp(), " — kelto v" KELTO_PROJECT_VERSION);
  // The dash is three bytes of UTF-8.
  EXPECT_EQ(version_stamp().size(), 12u + std::string_view(KELTO_PROJECT_VERSION).size());
}

}  // namespace
}  // namespace kelto

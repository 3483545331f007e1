#include "main/history_keeper.hpp"

#include <gtest/gtest.h>

#include "history/history_file.hpp"

namespace kelto {
namespace {

constexpr std::uint64_t DEC_15 = 1797292800000;

// Ports over a disk in memory that refuses writes while `broken`.
struct FakeDisk {
  std::vector<HistoryEvent> written;
  bool broken = false;
  std::uint64_t bytes = 0;
  std::vector<std::uint64_t> trims;
  std::vector<std::uint64_t> draws;
  std::vector<std::string> said;

  HistoryPorts ports() {
    return HistoryPorts{[this](const HistoryEvent& e) -> std::optional<std::string> {
                          if (broken) return "history append failed: open: No space left on device";
                          written.push_back(e);
                          return std::nullopt;
                        },
                        [this] { return bytes; },
                        [this](std::uint64_t now) -> std::optional<std::string> {
                          trims.push_back(now);
                          bytes = 0;
                          return std::nullopt;
                        },
                        [this](std::uint64_t now) -> std::optional<std::string> {
                          draws.push_back(now);
                          if (broken) return "page write failed: No space left on device";
                          return std::nullopt;
                        },
                        [this](std::string_view text) { said.emplace_back(text); }};
  }
};

TEST(HistoryKeeper, HoldsWhatTheDiskRefusesAndWritesItInOrderOnceItCan) {
  FakeDisk disk;
  HistoryKeeper keeper(disk.ports(), DEC_15);
  disk.broken = true;
  keeper.record(PingSent{DEC_15, 1}, DEC_15);
  keeper.record(PingSent{DEC_15 + 500, 2}, DEC_15 + 500);
  EXPECT_EQ(disk.said, (std::vector<std::string>{
                           "the history cannot be written, so its events wait in memory (at most "
                           "1000): history append failed: open: No space left on device"}));
  EXPECT_EQ(keeper.unwritten(), 2u);
  // Tried again 1 s after the failure, then 2 s after that, saying nothing more.
  EXPECT_EQ(keeper.next_at(), DEC_15 + 1000);
  keeper.tend(DEC_15 + 999);
  keeper.tend(DEC_15 + 1000);
  EXPECT_EQ(keeper.next_at(), DEC_15 + 3000);
  EXPECT_EQ(disk.said.size(), 1u);
  disk.broken = false;
  keeper.tend(DEC_15 + 3000);
  EXPECT_EQ(disk.written,
            (std::vector<HistoryEvent>{PingSent{DEC_15, 1}, PingSent{DEC_15 + 500, 2}}));
  EXPECT_EQ(disk.said.back(), "the history is written again");
  keeper.record(Stopped{DEC_15 + 4000}, DEC_15 + 4000);
  EXPECT_EQ(disk.written.back(), (HistoryEvent{Stopped{DEC_15 + 4000}}));
  EXPECT_EQ(disk.said.size(), 2u);
}

TEST(HistoryKeeper, HoldsAtMostItsBoundAndSaysHowManyWereLost) {
  FakeDisk disk;
  HistoryKeeper keeper(disk.ports(), DEC_15);
  disk.broken = true;
  for (std::uint64_t i = 0; i < UNWRITTEN_EVENTS_MAX + 5; ++i)
    keeper.record(PingSent{DEC_15 + i, 1}, DEC_15);
  EXPECT_EQ(keeper.unwritten(), UNWRITTEN_EVENTS_MAX);
  disk.broken = false;
  keeper.tend(DEC_15 + 60000);
  ASSERT_EQ(disk.written.size(), UNWRITTEN_EVENTS_MAX);
  EXPECT_EQ(disk.written.front(), (HistoryEvent{PingSent{DEC_15 + 5, 1}}));
  EXPECT_EQ(disk.said.back(),
            "the history is written again; 5 events did not fit in memory meanwhile and are lost");
}

TEST(HistoryKeeper, DrawsThePageWhenAStretchEndsAtMostOnceAMinute) {
  FakeDisk disk;
  HistoryKeeper keeper(disk.ports(), DEC_15);
  keeper.tend(DEC_15);  // the trim due at start
  keeper.stretch_ended(DEC_15 + 1000);
  keeper.tend(DEC_15 + 1000);
  keeper.stretch_ended(DEC_15 + 20000);
  keeper.stretch_ended(DEC_15 + 30000);
  EXPECT_EQ(keeper.next_at(), DEC_15 + 61000);
  keeper.tend(DEC_15 + 60999);
  keeper.tend(DEC_15 + 61000);
  keeper.tend(DEC_15 + 200000);  // nothing ended since
  EXPECT_EQ(disk.draws, (std::vector<std::uint64_t>{DEC_15 + 1000, DEC_15 + 61000}));
  // A page that cannot be written is said once, and once when it can again.
  disk.broken = true;
  for (std::uint64_t at : {DEC_15 + 300000, DEC_15 + 400000}) {
    keeper.stretch_ended(at);
    keeper.tend(at);
  }
  disk.broken = false;
  keeper.stretch_ended(DEC_15 + 500000);
  keeper.tend(DEC_15 + 500000);
  EXPECT_EQ(disk.said, (std::vector<std::string>{
                           "the page cannot be written: page write failed: No space left on device",
                           "the page is written again"}));
}

TEST(HistoryKeeper, TrimsAtStartDailyAndWhenTheFileOutgrowsItsBound) {
  FakeDisk disk;
  HistoryKeeper keeper(disk.ports(), DEC_15);
  keeper.tend(DEC_15);
  EXPECT_EQ(keeper.next_at(), DEC_15 + TRIM_INTERVAL_MS);
  disk.bytes = HISTORY_MAX_BYTES + 1;
  keeper.record(PingSent{DEC_15 + 5000, 1}, DEC_15 + 5000);
  keeper.tend(DEC_15 + 5000);
  keeper.tend(DEC_15 + 6000);
  EXPECT_EQ(disk.trims, (std::vector<std::uint64_t>{DEC_15, DEC_15 + 5000}));
}

}  // namespace
}  // namespace kelto

#include "main/history_keeper.hpp"

#include <gtest/gtest.h>

#include "history/history_file.hpp"

namespace kelto {
namespace {

constexpr std::uint64_t DEC_15 = 1797292800000;

// Built by appending: GCC 12 at -O3 warns falsely on "literal" + string&&.
std::string keeper_stamp(std::uint64_t ms) {
  return std::string("S").append(std::to_string((ms - DEC_15) / 1000));
}

// Ports over a disk in memory that refuses appends and draws while
// `broken`, and trims while `trim_broken`.
struct FakeDisk {
  std::vector<HistoryEvent> written;
  bool broken = false;
  bool trim_broken = false;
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
                          if (trim_broken) return "history read failed: open: Permission denied";
                          bytes = 0;
                          return std::nullopt;
                        },
                        [this](std::uint64_t now) -> std::optional<std::string> {
                          draws.push_back(now);
                          if (broken) return "page write failed: No space left on device";
                          return std::nullopt;
                        },
                        [this](std::string_view text) { said.emplace_back(text); },
                        keeper_stamp};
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
  EXPECT_EQ(disk.said.back(), "the history is written again, after failing since S0");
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
            "the history is written again, after failing since S0; 5 events did not fit in "
            "memory meanwhile and are lost");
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
                           "the page is written again, after failing since S300"}));
}

// A page that could not be drawn is owed: it is drawn again 1 s, 2 s, 4 s,
// ... after each failure, as a save is, with no further stretch, until a
// draw works; a stretch that ends meanwhile changes nothing.
TEST(HistoryKeeper, APageThatCouldNotBeDrawnIsTriedAgainSpacedOutUntilOneWorks) {
  FakeDisk disk;
  HistoryKeeper keeper(disk.ports(), DEC_15);
  keeper.tend(DEC_15);
  disk.broken = true;
  keeper.stretch_ended(DEC_15 + 1000);
  for (std::uint64_t at = DEC_15 + 1000; at < DEC_15 + 40000;) {
    keeper.tend(at);
    keeper.stretch_ended(at);
    ASSERT_TRUE(keeper.next_at());
    at = *keeper.next_at();
  }
  EXPECT_EQ(disk.draws,
            (std::vector<std::uint64_t>{DEC_15 + 1000, DEC_15 + 2000, DEC_15 + 4000, DEC_15 + 8000,
                                        DEC_15 + 16000, DEC_15 + 32000}));
  EXPECT_TRUE(keeper.draw_owed());
  EXPECT_EQ(keeper.next_at(), DEC_15 + 62000);
  disk.broken = false;
  keeper.tend(DEC_15 + 62000);
  EXPECT_EQ(disk.draws.back(), DEC_15 + 62000);
  EXPECT_FALSE(keeper.draw_owed());
  EXPECT_EQ(keeper.next_at(), DEC_15 + TRIM_INTERVAL_MS) << "nothing more to draw";
  EXPECT_EQ(disk.said.back(), "the page is written again, after failing since S1");
  EXPECT_EQ(keeper.draws().failures, 6u);
}

// At the stop, what is owed gets one last try; what that leaves unkept is
// said in one line each, counting the events the bound let go too.
TEST(HistoryKeeper, AStopTriesWhatIsOwedOnceMoreAndSaysWhatIsLost) {
  struct Case {
    const char* name;
    bool mended;  // the disk takes writes again before the stop
    std::vector<std::string> said_at_stop;
  };
  const Case cases[] = {
      {"the last try works",
       true,
       {"the history is written again, after failing since S0; 2 events did not fit in memory "
        "meanwhile and are lost",
        "the page is written again, after failing since S0"}},
      {"the last try fails",
       false,
       {"exiting with 1002 events missing from the history: history append failed: open: No "
        "space left on device",
        "exiting with the page out of date: page write failed: No space left on device"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisk disk;
    HistoryKeeper keeper(disk.ports(), DEC_15);
    disk.broken = true;
    keeper.stretch_ended(DEC_15);
    keeper.tend(DEC_15);  // the page fails, and the trim waits for the writes
    for (std::uint64_t i = 0; i < UNWRITTEN_EVENTS_MAX + 2; ++i) {
      keeper.record(PingSent{DEC_15 + i, 1}, DEC_15 + 100);
    }
    disk.broken = !c.mended;
    const std::size_t before = disk.said.size();
    // Well before either is due again.
    keeper.stop(DEC_15 + 200);
    EXPECT_EQ(std::vector<std::string>(disk.said.begin() + static_cast<std::ptrdiff_t>(before),
                                       disk.said.end()),
              c.said_at_stop);
    EXPECT_EQ(disk.written.size(), c.mended ? UNWRITTEN_EVENTS_MAX : 0u);
  }
  // Nothing owed: the stop says nothing and draws nothing.
  FakeDisk disk;
  HistoryKeeper keeper(disk.ports(), DEC_15);
  keeper.record(Stopped{DEC_15}, DEC_15);
  keeper.stop(DEC_15);
  EXPECT_TRUE(disk.said.empty());
  EXPECT_TRUE(disk.draws.empty());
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

// A trim that fails is said once, tried again after 1 min, 2, 4, ... at
// most 10, and said again once it works.
TEST(HistoryKeeper, AFailedTrimIsTriedAgainOnItsOwnSlowerScheduleAndSaidAgain) {
  FakeDisk disk;
  HistoryKeeper keeper(disk.ports(), DEC_15);
  disk.trim_broken = true;
  for (int i = 0; i < 6; ++i) keeper.tend(*keeper.next_at());
  const std::uint64_t min = 60000;
  EXPECT_EQ(disk.trims,
            (std::vector<std::uint64_t>{DEC_15, DEC_15 + min, DEC_15 + 3 * min, DEC_15 + 7 * min,
                                        DEC_15 + 15 * min, DEC_15 + 25 * min}));
  disk.trim_broken = false;
  keeper.tend(*keeper.next_at());
  EXPECT_EQ(disk.said,
            (std::vector<std::string>{
                "the history cannot be trimmed: history read failed: open: Permission denied",
                "the history is trimmed again, after failing since S0"}));
  EXPECT_EQ(keeper.next_at(), DEC_15 + 35 * min + TRIM_INTERVAL_MS);
}

}  // namespace
}  // namespace kelto

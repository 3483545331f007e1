/*
 * Checks how a history file is appended to, read back and trimmed by size and age, and how a page
 * is replaced. The calls that touch the disk return std::nullopt on success or a message on
 * failure, so comparing with std::nullopt is the success check. read_all shows which events a
 * reader still gets, while read_file shows the exact bytes, which catches junk that a reader would
 * skip. FailingReplaces makes a rewrite fail, which reveals whether one was tried and what it
 * leaves behind.
 */
#include "history/history_file.hpp"

#include <gtest/gtest.h>

#include "file_text.hpp"
#include "owner_files.hpp"
#include "temp_dir.hpp"
#include "time_units.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

// Handed to trim_history as the current time, so the ages tested here do not depend on the wall
// clock.
constexpr std::uint64_t NOW = 1797292800000;  // 2026-12-15 00:00 UTC

// The temporary files beside path.
std::vector<fs::path> temporaries_beside(const fs::path& path) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    // Matches by extension alone, so a .tmp file left for another file in the same directory is
    // found too.
    if (entry.path().extension() == ".tmp") found.push_back(entry.path());
  }
  return found;
}

std::vector<HistoryEvent> read_all(const fs::path& path) {
  std::vector<HistoryEvent> events;
  // A failed read does not stop the caller: the expectation is recorded and the events gathered so
  // far are still returned.
  EXPECT_EQ(read_events(path, [&](const HistoryEvent& e) { events.push_back(e); }), std::nullopt);
  return events;
}

TEST(HistoryFile, LivesBesideTheStateUnderTheOwnersFileName) {
  const fs::path base = "base";
  EXPECT_EQ(history_path(base, "ada"), base / "history" / "ada.jsonl");
  // Escapes are a percent sign and the byte in hex: the leading dot becomes %2E, the slash %2F and
  // the capital B %42, while the second dot stays. With the slash gone, the name cannot climb out
  // of the history directory.
  EXPECT_EQ(history_path(base, "../Bob", FileNameRules{true, true}),
            base / "history" / "%2E.%2F%42ob.jsonl");
  // Windows reserves con as a device name, even with an extension, so its first letter is escaped
  // although it is a plain one.
  EXPECT_EQ(history_path(base, "con", FileNameRules{true, true}), base / "history" / "%63on.jsonl");
  EXPECT_EQ(page_path(base, "ada"), base / "report" / "ada.html");
}

TEST(HistoryFile, ReadsBackEveryWholeEventPastJunkAndATornLastLine) {
  TempDir dir;
  const fs::path path = history_path(dir.path(), "ada");
  const std::vector<HistoryEvent> events = {Started{NOW, KELTO_PROJECT_VERSION, "ada"},
                                            PingSent{NOW + 60000, 1},
                                            StretchEnded{NOW, NOW + 90000, true}};
  // The history directory is not made here first, so the first append has to create it.
  for (const auto& event : events) ASSERT_EQ(append_event(path, event), std::nullopt);
  // Adds a junk line, a line holding just a carriage return, and an event cut off in its number
  // with no line feed after it.
  write_file(path, read_file(path) + "not an event\n\r\n{\"v\":1,\"kind\":\"ping\",\"at\":9");
  EXPECT_EQ(read_all(path), events);
  // The next line written after a torn one stands on a line of its own:
  // the torn line alone is lost, and every event after it kept.
  std::vector<HistoryEvent> later = events;
  for (const HistoryEvent& event : {HistoryEvent{Started{NOW + 100000, "0.9.1", "ada"}},
                                    HistoryEvent{PingSent{NOW + 160000, 1}}}) {
    ASSERT_EQ(append_event(path, event), std::nullopt);
    later.push_back(event);
  }
  EXPECT_EQ(read_all(path), later);
}

// Lines too short to be an event are passed over unparsed; the shortest
// event is not one of them.
TEST(HistoryFile, ReadsTheShortestEventPastTinyLines) {
  TempDir dir;
  const fs::path path = dir.path() / "ada.jsonl";
  const std::string shortest = history_line(Stopped{0});
  // Pins the 28 bytes of the shortest line: a length check in the reader that passes over lines
  // this long would lose real stops.
  EXPECT_EQ(shortest, R"({"v":1,"kind":"stop","at":0})");
  write_file(path, "\n{}\nx\n" + shortest + "\n{\"v\":1}\n");
  EXPECT_EQ(read_all(path), std::vector<HistoryEvent>{Stopped{0}});
}

TEST(HistoryFile, SaysWhyAMissingHistoryCannotBeRead) {
  TempDir dir;
  const auto failure = read_events(dir.path() / "none.jsonl", [](const HistoryEvent&) {});
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("none.jsonl"), std::string::npos) << *failure;
}

TEST(HistoryFile, ARewriteKeepsTheNewestEventsWithinTheBound) {
  TempDir dir;
  const fs::path path = history_path(dir.path(), "ada");
  fs::create_directories(path.parent_path());
  // About 10 MiB: starts a second apart, each naming an owner of 1000
  // bytes, the newest last, with junk between.
  std::string text;
  const std::string owner(1000, 'a');
  // Lines of over 1000 bytes fill 10 MiB in fewer than 10,500 steps of a second, so the last start
  // still lies before NOW and the first is hours old, not days. Age therefore drops nothing, and
  // size alone decides.
  std::uint64_t at = NOW - 20000 * 1000;
  while (text.size() < (std::size_t{10} << 20)) {
    text += history_line(Started{at, KELTO_PROJECT_VERSION, owner});
    text += '\n';
    // NOW is a multiple of 100000, so junk follows the first start and then every hundredth.
    if (at % 100000 == 0) text += "junk\n";
    at += 1000;
  }
  // The loop leaves at one step past the last start written.
  const std::uint64_t newest = at - 1000;
  write_file(path, text);
  ASSERT_EQ(trim_history(path, NOW), std::nullopt);
  EXPECT_LE(fs::file_size(path), HISTORY_KEEP_BYTES);
  // The slack is about one line, an owner of 1000 bytes and the other fields, so a trim that drops
  // more than it must fails here.
  EXPECT_GE(fs::file_size(path), HISTORY_KEEP_BYTES - 1100);
  const std::vector<HistoryEvent> kept = read_all(path);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(event_at(kept.back()), newest);
  // Whole events, in order, with none missing after the first kept.
  const std::uint64_t first = event_at(kept.front());
  // Starts are 1000 ms apart, so a first kept 3000 ms before the newest means 3000 / 1000 + 1 = 4
  // events; a gap would make the count smaller.
  EXPECT_EQ(kept.size(), (newest - first) / 1000 + 1);
  EXPECT_EQ(read_file(path).find("junk"), std::string::npos);
  EXPECT_EQ(temporaries_beside(path), std::vector<fs::path>{});
}

// However many tiny lines a history holds, a trim and a reading take only
// its newest part: what lies before it is dropped unread, events included.
TEST(HistoryFile, ATrimAndAReadingTakeOnlyTheNewestPart) {
  TempDir dir;
  const fs::path path = history_path(dir.path(), "ada");
  fs::create_directories(path.parent_path());
  // One day old and tiny, these two would pass both the age and the size limit; they go because of
  // where they lie in the file.
  const std::vector<HistoryEvent> before = {Started{NOW - DAY_MS, "0.8.0", "ada"},
                                            PingSent{NOW - DAY_MS + 60000, 1}};
  const std::vector<HistoryEvent> newest = {PingSent{NOW - 60000, 2}, Stopped{NOW}};
  std::string text;
  for (const auto& event : before) text += history_line(event) + "\n";
  // This many line feeds, with the newest events after them, push the earlier ones wholly outside
  // the last HISTORY_READ_BYTES.
  text += std::string(HISTORY_READ_BYTES, '\n');
  for (const auto& event : newest) text += history_line(event) + "\n";
  write_file(path, text);
  EXPECT_EQ(read_all(path), newest);
  ASSERT_EQ(trim_history(path, NOW), std::nullopt);
  EXPECT_EQ(read_all(path), newest);
  std::string kept;
  for (const auto& event : newest) kept += history_line(event) + "\n";
  // Compares bytes, as the empty lines must be gone from the file too and read_all would not show
  // them.
  EXPECT_EQ(read_file(path), kept);
}

TEST(HistoryFile, ARewriteDropsEventsOlderThanNinetyDays) {
  TempDir dir;
  const fs::path path = history_path(dir.path(), "ada");
  // The age limit is inclusive: an event exactly ninety days old stays, and one a millisecond
  // older goes.
  const std::vector<HistoryEvent> young = {PingSent{NOW - 90 * DAY_MS, 1}, Stopped{NOW}};
  ASSERT_EQ(append_event(path, PingSent{NOW - 90 * DAY_MS - 1, 1}), std::nullopt);
  // A stretch is as old as its end.
  ASSERT_EQ(append_event(path, StretchEnded{NOW - 91 * DAY_MS, NOW - 90 * DAY_MS - 1, true}),
            std::nullopt);
  for (const auto& event : young) ASSERT_EQ(append_event(path, event), std::nullopt);
  ASSERT_EQ(trim_history(path, NOW), std::nullopt);
  EXPECT_EQ(read_all(path), young);
}

TEST(HistoryFile, ATrimRewritesTheFileOnlyWhenItWouldDropALine) {
  const std::string young = history_line(PingSent{NOW - DAY_MS, 1}) + "\n";
  // Young events of about a KiB each, filling the file to near its bound.
  const auto filled = [&](std::uint64_t bytes) {
    const std::string line = history_line(Started{NOW - DAY_MS, "0.9.0", std::string(1000, 'a')});
    std::string text;
    while (text.size() + line.size() + 1 <= bytes) text += line + "\n";
    return text;
  };
  struct Case {
    std::string_view name;
    std::string text;
    bool rewritten;
  };
  // A whole last event without its line feed counts as torn, so it calls for a rewrite as well.
  const Case cases[] = {
      {"young events", young + history_line(Stopped{NOW}) + "\n", false},
      {"an event ninety days old", history_line(PingSent{NOW - 90 * DAY_MS, 1}) + "\n" + young,
       false},
      {"past the rewrite's size but within the bound", filled(HISTORY_MAX_BYTES), false},
      {"past the bound", filled(HISTORY_MAX_BYTES + 2000), true},
      {"an older event", history_line(PingSent{NOW - 90 * DAY_MS - 1, 1}) + "\n" + young, true},
      {"a junk line", young + "junk\n" + young, true},
      {"an empty line", young + "\n" + young, true},
      {"a torn last line", young + "{\"v\":1,\"ki", true},
      {"a last event with no line feed", young + history_line(Stopped{NOW}), true},
      {"a line too long to be an event", young + std::string(HISTORY_LINE_MAX_BYTES + 1, 'x'),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = history_path(dir.path(), "ada");
    fs::create_directories(path.parent_path());
    write_file(path, c.text);
    // Failing replaces fail any rewrite, and stop none that is not tried.
    const FailingReplaces failing;
    const auto failure = trim_history(path, NOW);
    EXPECT_EQ(failure.has_value(), c.rewritten) << failure.value_or("");
    // Holds in both kinds of case: either no rewrite was tried, or the one tried failed and left
    // the old text.
    EXPECT_EQ(read_file(path), c.text);
  }
}

TEST(HistoryFile, AFailedRewriteLeavesTheHistoryAsItWas) {
  TempDir dir;
  const fs::path path = history_path(dir.path(), "ada");
  // At 100 days the event is past the age limit, so the trim has to attempt a rewrite.
  ASSERT_EQ(append_event(path, PingSent{NOW - 100 * DAY_MS, 1}), std::nullopt);
  const std::string before = read_file(path);
  const FailingReplaces failing;
  const auto failure = trim_history(path, NOW);
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->starts_with("history rewrite failed: ")) << *failure;
  EXPECT_EQ(read_file(path), before);
  // A failed rewrite must also remove its temporary file.
  EXPECT_EQ(temporaries_beside(path), std::vector<fs::path>{});
}

TEST(HistoryFile, APageReplacesTheOldOneWhole) {
  TempDir dir;
  const fs::path path = page_path(dir.path(), "ada");
  // Nothing makes the report directory beforehand, so the first write has to; the second then
  // meets an existing page.
  ASSERT_EQ(write_page(path, "<p>old</p>"), std::nullopt);
  ASSERT_EQ(write_page(path, "<p>new</p>"), std::nullopt);
  EXPECT_EQ(read_file(path), "<p>new</p>");
  EXPECT_EQ(temporaries_beside(path), std::vector<fs::path>{});
}

}  // namespace
}  // namespace kelto

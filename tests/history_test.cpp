/*
 * Pins down the text form of history events from both sides: history_line turns an event into one
 * line of JSON, and read_history_line turns a line back into an event or into nothing. Round trips
 * come first, then the exact text written, then lines the writer would not produce, and last the
 * time event_at gives for an event. The tests share no state, so their order does not matter.
 */
#include "history/history.hpp"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(HistoryLine, EveryEventReadsBackAsItWasWritten) {
  // The samples sit on the edges: times too large for 32 bits, empty strings, text that needs
  // escaping, a stop with and without its optional time, and a stretch of zero length (5 to 5).
  const HistoryEvent events[] = {
      Started{1765800000000, KELTO_PROJECT_VERSION, "ada"},
      Started{1, "", "<script>&\"\n"},
      Stopped{1765800000001},
      Stopped{1765800000001, 1765799000000},
      StretchEnded{1765800000000, 1765800090000, true},
      StretchEnded{5, 5, false},
      PingSent{1765800060000, 1},
      PingHeld{1765800120000, 2},
      Folded{1765800100000, "ci_run", 240, 1765800090000, FiledBy::Owner},
      Paused{1765800070000, FiledBy::Agent},
      Delayed{1765800080000, 30, FiledBy::Owner},
  };
  for (const HistoryEvent& event : events) {
    const std::string line = history_line(event);
    SCOPED_TRACE(line);
    // One event must stay one line, so the line feed inside the second Started has to be written
    // escaped.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // A refused line reads as nullopt, which equals no event, so a refusal fails here too.
    EXPECT_EQ(read_history_line(line), event);
  }
}

TEST(HistoryLine, NamesItsKindAndFormatVersionFirst) {
  // The whole text is compared, so reordering members fails here even though the reader takes them
  // in any order.
  EXPECT_EQ(history_line(PingSent{1765800060000, 2}),
            R"({"v":1,"kind":"ping","at":1765800060000,"step":2})");
  EXPECT_EQ(
      history_line(Folded{7, "peer_wait", 60, 6, FiledBy::Agent}),
      R"({"v":1,"kind":"classify","at":7,"class":"peer_wait","secs":60,"until":6,"by":"agent"})");
  // A stop while the agent was idle says since when; one while busy says nothing more, as
  // before the member was added.
  EXPECT_EQ(history_line(Stopped{9, 4}), R"({"v":1,"kind":"stop","at":9,"idle_since":4})");
  EXPECT_EQ(history_line(Stopped{9}), R"({"v":1,"kind":"stop","at":9})");
}

TEST(ReadHistoryLine, TakesLaterVersionsAndSkipsWhatIsNoEvent) {
  struct Case {
    std::string_view line;
    std::optional<HistoryEvent> want;
  };
  // A bad required member loses the whole event, while a bad idle_since loses only itself. The
  // minutes value 4294967296 is 2^32, one more than 32 bits hold.
  const Case cases[] = {
      // A later version may add members, nested ones too: those it knows are read.
      {R"({"v":2,"kind":"ping","at":9,"step":1,"why":{"a":[1,2]},"extra":"x"})", PingSent{9, 1}},
      {R"({"kind":"ping","v":1,"step":3,"at":9})", PingSent{9, 3}},
      {R"({"v":1,"kind":"stop","at":4}   )", Stopped{4}},
      {R"({"v":1,"kind":"stop","at":4,"idle_since":4})", Stopped{4, 4}},
      // A stretch that began after the stop that saw it is no fact: the stop stays.
      {R"({"v":1,"kind":"stop","at":4,"idle_since":5})", Stopped{4}},
      {R"({"v":1,"kind":"stop","at":4,"idle_since":"2"})", Stopped{4}},
      {R"({"v":1,"kind":"ping","at":9,"st)", std::nullopt},  // torn by a crash
      {R"({"v":1,"kind":"ping","at":9})", std::nullopt},     // no step
      {R"({"v":0,"kind":"ping","at":9,"step":1})", std::nullopt},
      {R"({"kind":"ping","at":9,"step":1})", std::nullopt},
      {R"({"v":1,"kind":"ping","at":-9,"step":1})", std::nullopt},
      {R"({"v":1,"kind":"ping","at":9.5,"step":1})", std::nullopt},
      {R"({"v":1,"kind":"ping","at":"9","step":1})", std::nullopt},
      {R"({"v":1,"kind":"nap","at":9})", std::nullopt},  // a kind this version does not know
      {R"({"v":1,"kind":"stretch","from":9,"to":8,"returned":true})", std::nullopt},
      {R"({"v":1,"kind":"stretch","from":8,"to":9,"returned":1})", std::nullopt},
      {R"({"v":1,"kind":"classify","at":7,"class":"","secs":1,"until":6,"by":"agent"})",
       std::nullopt},
      {R"({"v":1,"kind":"pause","at":7,"by":"boss"})", std::nullopt},
      {R"({"v":1,"kind":"delay","at":7,"minutes":4294967296,"by":"owner"})", std::nullopt},
      {R"([{"v":1,"kind":"stop","at":4}])", std::nullopt},
      {R"({"v":1,"kind":"stop","at":4}{"v":1,"kind":"stop","at":5})", std::nullopt},
      {"kelto was here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read_history_line(c.line), c.want);
  }
}

TEST(EventAt, IsWhenItHappenedAndAStretchHappensWhenItEnds) {
  EXPECT_EQ(event_at(StretchEnded{100, 250, true}), 250u);
  // The 5 minutes of delay are not added: the event happened when the delay was asked for, at 300.
  EXPECT_EQ(event_at(Delayed{300, 5, FiledBy::Agent}), 300u);
}

}  // namespace
}  // namespace kelto

/*
 * Feeds batches of event lines, stamped or bare, through drain() and checks what each one leaves
 * behind: counters, answers to send, the pacing latch, the checkpoint board, the class registry
 * and the history events. Small helpers build the lines, and Harness::run hands a batch over
 * together with the machine, board, state and counters it owns, so all of these carry over between
 * runs on one Harness. Tests that need an idle endpoint or a reported resume set it first through
 * on_edge and resume. Times are milliseconds on a clock the test supplies as now, while waits and
 * delays in the lines are minutes.
 */
#include "main/drain.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stamp_util.hpp"

namespace kelto {
namespace {

using testing_util::stamped;
using testing_util::TOKEN;
// Signs lines that are well formed but carry a stamp the gate must not accept, since the gate in
// Harness is built with TOKEN.
const std::string OTHER_TOKEN = "fedcba9876543210fedcba9876543210";

// extra lands right after the closing quote of kind, so it must begin with a space, as in `
// seq="10"`. The body goes in unescaped, which lets a test quote raw markup inside a frame.
std::string io(const std::string& kind, const std::string& body, const std::string& extra = "") {
  return R"(<EVENT type="io" from="alice" kind=")" + kind + "\"" + extra + ">" + body + "</EVENT>";
}
std::string boundary(const std::string& kind) {
  return R"(<EVENT type="boundary" from="alice" kind=")" + kind + R"(" seq="419"></EVENT>)";
}
// The body is placed as it stands, so callers write the quotes of its JSON as &quot; entities.
std::string verb(const std::string& op, const std::string& body) {
  return R"(<EVENT type="shell_command" from="alice" op=")" + op + "\">" + body + "</EVENT>";
}

// The world of one drain, recorded.
struct Harness {
  PacingMachine machine;
  StretchBoard board = StretchBoard::birth("abc234", 0);
  OwnerState state;
  IoStats stats;
  std::optional<std::string> digest;
  int fetches = 0;
  // Goes up by at most one per run, however many classes the batch changed.
  int saves = 0;  // batches that left the registry to be saved
  int minted = 0;
  std::vector<std::string> sent;
  std::vector<HistoryEvent> events;  // for the owner's history

  // The lambdas capture this and write to the harness's own counters, so the ports must not
  // outlive the harness. run builds a new set for each batch, while the counts go on.
  DrainPorts ports() {
    DrainPorts ports;
    // Counts the attempt before looking at the result, so a fetch that yields nothing is counted
    // too.
    ports.fetch_digest = [this] {
      ++fetches;
      return digest;
    };
    // The first id handed out is new001 and the second new002, which lets tests name the board
    // that replaces abc234.
    ports.fresh_id = [this] { return "new00" + std::to_string(++minted); };
    ports.health_line = [] { return std::string("\nhealth: fine"); };
    return ports;
  }

  // Lives as long as the harness, so its count of verifications covers all runs made on it.
  StampGate gate{TOKEN};

  // Drains batch and sends its answers as the resident does.
  void run(const std::string& batch, std::uint64_t now) {
    const DrainOutcome outcome =
        drain(batch, gate, now, DrainState{machine, board, state, stats}, ports());
    sent.insert(sent.end(), outcome.answers.begin(), outcome.answers.end());
    events.insert(events.end(), outcome.events.begin(), outcome.events.end());
    if (outcome.state_changed) ++saves;
  }
};

// The batch names TOOL_USE first, so a clause in order of arrival would fail; sorted by bytes, S
// comes before T.
TEST(IoStatusLine, KindsTheProgramHasNoUseForAreCountedInByteOrder) {
  Harness h;
  h.run(stamped(io("TOOL_USE", "x")) + "\n" + stamped(io("SOMETHING_CORE_ADDS_LATER", "y")), 0);
  EXPECT_EQ(h.stats.frames, 2u);
  EXPECT_EQ(h.stats.kinds, (std::map<std::string, std::uint64_t>{{"SOMETHING_CORE_ADDS_LATER", 1},
                                                                 {"TOOL_USE", 1}}));
  EXPECT_EQ(kinds_clause(h.stats), "; kinds: SOMETHING_CORE_ADDS_LATER 1, TOOL_USE 1");
  const std::string line = io_status_line(h.stats);
  // 48 is the length of the expected clause, so this checks that the kinds clause closes the
  // status line with nothing after it.
  EXPECT_EQ(line.substr(line.size() - 48), "; kinds: SOMETHING_CORE_ADDS_LATER 1, TOOL_USE 1");
}

// Both batches hold three frames with one AGENT_OUTPUT and differ only in the kind of the last
// frame, so only the kinds clause can tell the two status lines apart.
TEST(IoStatusLine, BatchesWithEqualTotalsShowTheirOwnKinds) {
  Harness first;
  first.run(stamped(io("AGENT_OUTPUT", "a")) + "\n" + stamped(io("MSG_IN", "b")) + "\n" +
                stamped(io("USER_INPUT", "c")),
            0);
  Harness second;
  second.run(stamped(io("AGENT_OUTPUT", "a")) + "\n" + stamped(io("MSG_IN", "b")) + "\n" +
                 stamped(io("MSG_OUT", "c")),
             0);
  EXPECT_EQ(first.stats.frames, second.stats.frames);
  EXPECT_EQ(first.stats.agent_output, 1u);
  EXPECT_EQ(second.stats.agent_output, 1u);
  EXPECT_NE(io_status_line(first.stats), io_status_line(second.stats));
  EXPECT_NE(io_status_line(first.stats).find("USER_INPUT 1"), std::string::npos);
  EXPECT_EQ(io_status_line(second.stats).find("USER_INPUT"), std::string::npos);
}

// Only a boundary under a valid stamp counts; every other line that claims
// to be one is refused, and a frame that merely carries the text is neither.
TEST(Drain, CountsOnlyAStampedBoundaryAndRefusesOtherClaims) {
  struct Case {
    const char* name;
    std::string line;
    std::uint64_t boundaries;
    std::uint64_t refused;
  };
  // A valid stamp is not enough: the boundary without a kind is refused like an unstamped one. The
  // kind itself is free, as hibernate shows. The last two rows carry the boundary text in a body
  // and in an attribute value, so a plain search for that text in the line would give wrong
  // counts.
  const Case cases[] = {
      {"clear", stamped(boundary("clear")), 1, 0},
      {"any kind", stamped(boundary("hibernate")), 1, 0},
      {"foreign stamp", stamped(boundary("clear"), OTHER_TOKEN), 0, 1},
      {"no stamp", boundary("clear"), 0, 1},
      {"no kind", stamped(R"(<EVENT type="boundary" from="alice"></EVENT>)"), 0, 1},
      {"io frame", stamped(io("AGENT_OUTPUT", "x")), 0, 0},
      {"status verb", stamped(verb("status", "{}")), 0, 0},
      {"activity", R"(<EVENT type="activity" state="idle" since="5"></EVENT>)", 0, 0},
      {"garbage", "garbage", 0, 0},
      {"io frame quoting a boundary",
       stamped(io("AGENT_OUTPUT", R"(a frame reads <EVENT type="boundary" kind="clear">)")), 0, 0},
      {"activity frame carrying the text",
       R"(<EVENT type="activity" state="idle" since="5" note=" type="boundary""></EVENT>)", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each row keeps the counters down to that one line.
    Harness h;
    h.run(c.line, 0);
    EXPECT_EQ(h.stats.boundaries, c.boundaries);
    EXPECT_EQ(h.stats.refused, c.refused);
  }
}

TEST(Drain, EducatesOncePerBatchWithAValidBoundary) {
  Harness plain;
  plain.run(stamped(io("AGENT_OUTPUT", "x")), 0);
  EXPECT_TRUE(plain.sent.empty());
  EXPECT_EQ(plain.stats.refused, 0u);

  // Three valid boundaries of different kinds raise the count to 3 but yield a single message, so
  // the education hangs on the batch and not on the frame.
  Harness three;
  three.run(stamped(boundary("clear")) + "\n" + stamped(boundary("compact")) + "\n" +
                stamped(boundary("boot")),
            0);
  ASSERT_EQ(three.sent.size(), 1u);
  EXPECT_NE(three.sent[0].find("!!wait=m!!"), std::string::npos);
  EXPECT_EQ(three.stats.boundaries, 3u);

  Harness foreign;
  foreign.run(stamped(boundary("clear"), OTHER_TOKEN), 0);
  EXPECT_TRUE(foreign.sent.empty());
  EXPECT_EQ(foreign.stats.refused, 1u);

  Harness verb_only;
  verb_only.run(stamped(verb("status", "{}")), 0);
  ASSERT_EQ(verb_only.sent.size(), 1u);  // the status answer, no education
  EXPECT_EQ(verb_only.sent[0].find("is pacing this endpoint"), std::string::npos);
  EXPECT_EQ(verb_only.stats.refused, 0u);
}

// However many decoders a line could belong to, its stamp is checked once.
TEST(Drain, ChecksTheStampOfEachRelayedLineOnce) {
  const std::vector<std::string> stamped_lines{
      stamped(io("AGENT_OUTPUT", "x")),
      stamped(io("MSG_IN", R"(quoting <EVENT type="boundary" kind="clear">)")),
      stamped(boundary("clear")),
      stamped(boundary("boot"), OTHER_TOKEN),
      stamped(R"(<EVENT type="boundary" from="alice"></EVENT>)"),
      stamped(verb("status", "{}")),
      stamped(verb("notify", "{}"), OTHER_TOKEN),
      stamped(R"(<EVENT type="shell_text" from="d">hi</EVENT>)"),
      stamped("garbage"),
  };
  // Lines without a stamp of the form of a tag need no check at all.
  const std::vector<std::string> unstamped_lines{
      boundary("clear"),
      R"(<EVENT type="activity" state="idle" since="5"></EVENT>)",
      "garbage",
  };
  std::string batch;
  for (const auto& line : stamped_lines) batch += line + "\n";
  for (const auto& line : unstamped_lines) batch += line + "\n";

  Harness h;
  h.run(batch, 0);
  EXPECT_EQ(h.gate.verifications(), stamped_lines.size());
  EXPECT_EQ(h.stats.frames, 2u);
  EXPECT_EQ(h.stats.boundaries, 1u);
  // The boundary with the foreign stamp, the stamped one without a kind, and the bare one. The
  // notify verb under a foreign stamp is not among them.
  EXPECT_EQ(h.stats.refused, 3u);
  EXPECT_EQ(h.sent.size(), 2u);  // the status answer and the education
}

// One batch as the relay hands it over: io, boundary and verb frames under
// the right stamp, lines under a foreign stamp, and lines that are no frames.
TEST(Drain, HandlesAMixedBatch) {
  Harness h;
  // Idle since 0 and resumed at 300000, so checkpoint :0 spans the 300 s that the classify code
  // folds below.
  h.machine.on_edge({true, 0});
  h.board.resume(300000);
  // Holds the full text for seq 12 only. The frame with seq 12 can thus be followed to its
  // classify code, while seq 99 has nothing to point to. The done code stands in backticks, which
  // makes it a quotation.
  h.digest =
      R"({"turns":[{"entries":[{"Boundary":{"kind":"clear","ts":"t"}},)"
      R"({"Agent":{"text":"the cut turn, in full !!classify=abc234-0:ci_run!! `!!done!!`","seq":12,"ts":"t"}}]}]})";

  const std::vector<std::string> lines{
      "garbage",
      stamped(io("AGENT_OUTPUT", "waiting !!wait=30!! on a peer", R"( seq="10")")),
      stamped(io("AGENT_OUTPUT", "!!wait=5!!"), OTHER_TOKEN),
      stamped(io("MSG_IN", "!!done!!")),
      stamped(io("AGENT_OUTPUT", "the cut", R"( seq="12" truncated="1")")),
      stamped(io("AGENT_OUTPUT", "cut !!do", R"( seq="99" truncated="1")")),
      stamped(io("AGENT_OUTPUT", "x", R"( truncated="1")")),
      stamped(boundary("clear")),
      stamped(boundary("compact")),
      stamped(boundary("boot"), OTHER_TOKEN),
      R"(<EVENT type="boundary" kind="clear"></EVENT>)",
      stamped(verb("status", "{}")),
      stamped(verb("notify", "{}")),
      stamped(verb("classify",
                   "{&quot;id&quot;:&quot;abc234-0&quot;,&quot;name&quot;:&quot;ci_run&quot;}")),
      stamped(verb("frobnicate", "{}"), OTHER_TOKEN),
      R"(<EVENT-PART seq="1/2" id="a">x</EVENT-PART>)",
      "",
  };
  std::string batch;
  for (const auto& line : lines) batch += line + "\n";
  h.run(batch, 600000);

  // Five io frames pass the stamp check, four of them AGENT_OUTPUT. The two codes are the wait in
  // the seq 10 frame and the classify found in the digest; the done in MSG_IN does not count, as
  // it is not agent output. Blind are seq 99, which also counts as a missed pointer, and the
  // truncated frame without a seq. Refused are the boot boundary under the foreign stamp and the
  // bare clear.
  IoStats want;
  want.frames = 5;
  want.agent_output = 4;
  want.kinds = {{"AGENT_OUTPUT", 4}, {"MSG_IN", 1}};
  want.codes = 2;
  want.truncated_followed = 1;
  want.truncated_blind = 2;
  want.pointers_missed = 1;
  want.boundaries = 2;
  want.refused = 2;
  // Compares the whole struct, so a counter not set in want must still hold its default.
  EXPECT_EQ(h.stats, want);
  EXPECT_EQ(h.fetches, 1);

  // The codes went as one batch: the wait won (the quoted done is no code),
  // the classify folded 300 s and a fresh board carries the wait as :1.
  EXPECT_EQ(h.machine.latch(), Latch::Raised);
  // The 30 minutes run from the idle edge at 0 and not from now: 30 * 60000 = 1800000. The status
  // answer below therefore reports 1200 s left at 600000.
  EXPECT_EQ(h.machine.next_ping_at(), 1800000u);
  ASSERT_EQ(h.state.registry.count("ci_run"), 1u);
  EXPECT_DOUBLE_EQ(h.state.registry.at("ci_run").mean_secs, 300.0);
  EXPECT_EQ(h.board.id(), "new001");
  EXPECT_EQ(h.board.checkpoints(), (std::vector<Checkpoint>{{0, 600000}, {1, 600000}}));
  EXPECT_EQ(h.saves, 1);

  // Verbs are answered in batch order and the education comes last, though the boundaries stand
  // before the verbs in the batch. The codes act before the verbs, so the status already shows
  // new001, and the owner's classify of abc234-0 is refused because the agent's code has replaced
  // that board.
  ASSERT_EQ(h.sent.size(), 4u);
  EXPECT_EQ(h.sent[0],
            "\u27F3 **kelto** status \u2014 latch raised; endpoint idle, idle ~600s; timer armed, "
            "next ping in ~1200s; backoff step 0 of 3 (re-arms at 60s, superseded by a delay)."
            " Live board `new001` \u2014 checkpoints :0..:1; no resume reported yet."
            " 1 class in the registry. Classify a shown checkpoint with `classify <id>-<sub> "
            "<name>` or `!!classify=<id>-<sub>:<name>!!`; `retire \"<names>\"` removes classes."
            "\nio: 5 frame(s), 4 AGENT_OUTPUT, 2 code(s); truncated 1 followed / 2 blind, 1 "
            "pointer(s) missed; 2 boundary(ies), 2 refused; kinds: AGENT_OUTPUT 4, MSG_IN 1"
            "\nhealth: fine");
  EXPECT_EQ(h.sent[1], "\u27F3 **kelto** refused notify: unknown op");
  EXPECT_EQ(h.sent[2],
            "\u27F3 **kelto** refused classify: no live board `abc234` \u2014 the live board is "
            "`new001`");
  EXPECT_NE(h.sent[3].find("is pacing this endpoint"), std::string::npos);
  // The version macro must expand to a string literal, since it is joined to the text before it at
  // compile time.
  EXPECT_TRUE(h.sent[3].ends_with(" \u2014 kelto v" KELTO_PROJECT_VERSION));
}

// In the first batch each frame lacks one condition: a seq, the AGENT_OUTPUT kind, or the
// truncated mark. Only the first counts as blind; a truncated MSG_IN is neither followed nor
// counted.
TEST(Drain, DigestIsFetchedOnlyForATruncatedOutputWithASeq) {
  Harness untouched;
  untouched.run(stamped(io("AGENT_OUTPUT", "x", R"( truncated="1")")) + "\n" +
                    stamped(io("MSG_IN", "y", R"( seq="4" truncated="1")")) + "\n" +
                    stamped(io("AGENT_OUTPUT", "z", R"( seq="5")")),
                0);
  EXPECT_EQ(untouched.fetches, 0);
  EXPECT_EQ(untouched.stats.truncated_blind, 1u);

  // A failing fetch or an unreadable document makes the frames blind, with
  // no pointer counted as missed; it is tried once per drain.
  for (const std::optional<std::string>& document :
       {std::optional<std::string>(), std::optional<std::string>("{not json")}) {
    Harness h;
    h.machine.on_edge({true, 0});
    h.digest = document;
    h.run(stamped(io("AGENT_OUTPUT", "cut !!do", R"( seq="7" truncated="1")")) + "\n" +
              stamped(io("AGENT_OUTPUT", "more", R"( seq="8" truncated="1")")),
          1000);
    EXPECT_EQ(h.fetches, 1);
    EXPECT_EQ(h.stats.truncated_blind, 2u);
    EXPECT_EQ(h.stats.pointers_missed, 0u);
    EXPECT_EQ(h.stats.truncated_followed, 0u);
  }
}

TEST(Drain, CodesOfTheBatchActTogetherAndAgainInALaterBatch) {
  Harness h;
  h.machine.on_edge({true, 0});
  const std::string pause = stamped(io("AGENT_OUTPUT", "blocked !!done!!"));
  const std::string wait = stamped(io("AGENT_OUTPUT", "later !!wait=10!!"));
  // The pause comes last, so it decides the latch and the wait leaves the board with its first
  // checkpoint alone. Swapping the two lines would raise the latch and add a checkpoint.
  h.run(wait + "\n" + pause, 1000);  // the last steering code wins
  EXPECT_EQ(h.machine.latch(), Latch::Lowered);
  EXPECT_EQ(h.board.checkpoints().size(), 1u);  // a superseded wait marks nothing

  h.run(wait, 2000);
  EXPECT_EQ(h.machine.next_ping_at(), 600000u);
  EXPECT_EQ(h.board.checkpoints().size(), 2u);
  h.run(wait, 3000);  // the same code in a later batch acts again
  EXPECT_EQ(h.board.checkpoints().size(), 3u);
  // Two codes from the first batch and one from each later one: the superseded wait still counts
  // as seen.
  EXPECT_EQ(h.stats.codes, 4u);
  EXPECT_TRUE(h.sent.empty());
}

TEST(Drain, TellsTheHistoryWhatTookEffectAndWhoDidIt) {
  Harness h;
  h.machine.on_edge({true, 0});
  h.board.resume(600000);
  // Of the agent's steering codes the last wins; every classify folds.
  h.run(stamped(io("AGENT_OUTPUT", "!!done!! then !!classify=abc234-0:ci_run!! !!wait=500!!")),
        601000);
  // Unlike the agent's codes in one batch, both of the owner's verbs take effect in turn, so the
  // pause keeps its event although a delay follows.
  h.run(stamped(verb("pause", "{}")) + "\n" + stamped(verb("delay", "{&quot;minutes&quot;:5}")),
        602000);
  // A refused classify takes no effect.
  h.run(stamped(verb("classify",
                     "{&quot;id&quot;:&quot;abc234-0&quot;,&quot;name&quot;:&quot;"
                     "x&quot;}")),
        603000);
  EXPECT_EQ(h.events, (std::vector<HistoryEvent>{
                          Folded{601000, "ci_run", 600, 600000, FiledBy::Agent},
                          Delayed{601000, 120, FiledBy::Agent},  // as the machine holds it
                          Paused{602000, FiledBy::Owner},
                          Delayed{602000, 5, FiledBy::Owner},
                      }));
}

// The board has no resume reported, so there is no stretch to fold. The refusal goes out as an
// answer although the request came as a code in agent output, and the board keeps its id.
TEST(Drain, AgentClassifyRefusalReachesTheOwner) {
  Harness h;
  h.run(stamped(io("AGENT_OUTPUT", "!!classify=abc234-0:ci_run!!")), 1000);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0], "\u27F3 **kelto** refused classify: no reported checkpoint yet");
  EXPECT_EQ(h.saves, 0);
  EXPECT_EQ(h.board.id(), "abc234");
}

TEST(Drain, VerbsSteerClassifyAndRetire) {
  Harness h;
  h.machine.on_edge({true, 0});
  h.run(stamped(verb("delay", "{&quot;minutes&quot;:30}")), 1000);
  EXPECT_EQ(h.machine.next_ping_at(), 1800000u);
  EXPECT_EQ(h.board.checkpoints(), (std::vector<Checkpoint>{{0, 0}, {1, 1000}}));

  h.run(stamped(verb("pause", "{}")), 2000);
  EXPECT_EQ(h.machine.latch(), Latch::Lowered);
  EXPECT_TRUE(h.sent.empty());

  // The delay at 1000 marked checkpoint :1, so a resume at 501000 makes that stretch 500 s, shown
  // as 8m20s.
  h.board.resume(501000);
  h.run(stamped(verb("classify",
                     "{&quot;id&quot;:&quot;abc234-1&quot;,&quot;name&quot;:&quot;"
                     "peer_wait&quot;}")),
        502000);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0],
            "\u27F3 **kelto** classified `abc234-1` as peer_wait: folded ~8m20s into its running "
            "average; the fresh stretch is `new001`.");
  EXPECT_EQ(h.saves, 1);

  // names holds several names parted by spaces. None is known here, so the registry stays as it
  // was and no save is asked for.
  h.run(stamped(verb("retire", "{&quot;names&quot;:&quot;ghost wraith&quot;}")), 503000);
  EXPECT_EQ(h.sent.back(), "no class named ghost; no class named wraith");
  EXPECT_EQ(h.saves, 1);

  // One known name is enough for the retire to take effect; the unknown one is only reported in
  // the same answer.
  h.run(stamped(verb("retire", "{&quot;names&quot;:&quot;peer_wait ghost&quot;}")), 504000);
  EXPECT_EQ(h.sent.back(),
            "\u27F3 **kelto** retired peer_wait (~8m20s \u00D71); no class named ghost");
  EXPECT_TRUE(h.state.registry.empty());
  EXPECT_EQ(h.saves, 2);
}

// The watermark is part of the owner state: once seq-tagged codes moved it,
// the next batch carries it into the state and asks for a save, once.
TEST(Drain, AMovedWatermarkIsAChangeToTheOwnerState) {
  Harness h;
  (void)h.machine.apply_seq_codes({{42, Steer{Pause{}}}}, 10);
  // An empty batch is enough to copy the machine's watermark of 42 into the state, so the save
  // does not depend on a frame arriving.
  h.run("", 1000);
  EXPECT_EQ(h.state.acted_seq, 42u);
  EXPECT_EQ(h.saves, 1);
  h.run(stamped(io("AGENT_OUTPUT", "plain")), 2000);
  EXPECT_EQ(h.saves, 1);
}

// A retire that removes nothing is refused with the names it did not find
// and nothing around them: no refusal prefix, no op.
TEST(Drain, RetireThatRemovesNothingSendsTheBareRefusal) {
  Harness h;
  // Puts a class in directly, so the refusal is shown against a registry that has something to
  // lose.
  h.state.classify("ci_run", 60, 1);
  h.run(stamped(verb("retire", "{&quot;names&quot;:&quot;ghost&quot;}")), 1000);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0], "no class named ghost");
  EXPECT_EQ(h.state.registry.count("ci_run"), 1u);
  EXPECT_EQ(h.saves, 0);
}

}  // namespace
}  // namespace kelto

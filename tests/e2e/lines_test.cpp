// End-to-end: every kind of line the host may print, and which of them may
// steer the resident. A declared wait marks checkpoint :1 on the stretch
// board only when it reaches the resident as a whole AGENT_OUTPUT frame or
// through a digest entry that a truncated frame points at.

#include "harness.hpp"

namespace kelto::e2e {
namespace {

using Words = std::vector<std::string>;

struct LineCase {
  std::string name;
  std::vector<Words> setup;   // hox-sim commands before the agent goes idle
  std::vector<Words> output;  // what the agent puts out while idle, relayed in one batch
  bool marks_wait = false;    // whether the wait marks checkpoint :1
};

// The name alone, so that a failing case is named and not dumped as bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const std::string WAIT = "waiting !!wait=30!! on a peer";

const LineCase LINE_CASES[] = {
    {"WholeAgentOutput", {}, {{"agent", "say", WAIT}}, true},
    {"StatusLinesBetweenActivityFrames", {{"chatter", "on"}}, {{"agent", "say", WAIT}}, true},
    {"OtherIoKinds",
     {},
     {{"agent", "say", "--kind", "MSG_IN", WAIT},
      {"agent", "say", "--kind", "TOOL_USE", WAIT},
      {"agent", "say", "--kind", "USER_INPUT", WAIT}},
     false},
    {"FrameInParts", {}, {{"agent", "say", "--parts", "2", WAIT}}, false},
    {"TruncatedWithoutSeq", {}, {{"agent", "say", "--truncate", "5", "--no-seq", WAIT}}, false},
    {"TruncatedIntoAnUncommittedEntry",
     {},
     {{"agent", "say", "--truncate", "5", "--uncommitted", WAIT}},
     false},
    {"TruncatedIntoASeqOutsideTheWindow",
     {{"digest", "--window", "2"}},
     {{"agent", "say", "--truncate", "5", WAIT},
      {"agent", "say", "a later turn"},
      {"agent", "say", "and another"}},
     false},
    {"TruncatedIntoAWindowOfNotesAndBoundaries",
     {{"digest", "--window", "4"}},
     {{"agent", "reset", "--kind", "clear"},
      {"agent", "say", "--kind", "USER_INPUT", "a note"},
      {"agent", "say", "--truncate", "5", WAIT},
      {"agent", "say", "--uncommitted", "still being written"}},
     true},
};

class HostLines : public Host, public ::testing::WithParamInterface<LineCase> {};

TEST_P(HostLines, OnlyWholeAgentOutputSteers) {
  const LineCase& c = GetParam();
  start_resident();
  bound();
  for (const auto& words : c.setup) ASSERT_EQ(sim(words).status, 0);
  ASSERT_EQ(sim({"agent", "idle", "--ago", "90s"}).status, 0);
  message("idle ~");
  // The relay is held back so that the whole output arrives in one batch and
  // the digest is read only after it.
  ASSERT_EQ(sim({"fault", "fail"}).status, 0);
  for (const auto& words : c.output) ASSERT_EQ(sim(words).status, 0);
  ASSERT_EQ(sim({"fault", "none"}).status, 0);
  drained();
  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  const json report = message("Checkpoints (waits");  // the stretch report
  EXPECT_EQ(contains(report, "\n:1 ~"), c.marks_wait) << report;
  EXPECT_TRUE(contains(report, "\n:0 ~")) << report;
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostLines, ::testing::ValuesIn(LINE_CASES),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kelto::e2e

// The simulated host speaks the host's wire: what it prints decodes with the
// program's decoders under the link token, and only under it. No resident
// runs here; the test plays kelto-shell's side of each host command itself.

#include <algorithm>

#include "../relayed_util.hpp"
#include "../stamp_util.hpp"
#include "digest.hpp"
#include "frame/grammar.hpp"
#include "frame/stamp.hpp"
#include "frame/verbs.hpp"
#include "harness.hpp"

namespace kelto::e2e {
namespace {

using testing_util::parse_boundary;
using testing_util::parse_command;
using testing_util::parse_io;

class SimWire : public Host {};

// getline drops the newline, so a final line counts once whether or not it ends in one, empty
// output gives an empty vector, and a blank line in between stays as an empty string. The size
// checks below rely on this to count exactly what the host printed.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Binding queues the agent's present state as one activity line. The first drive-poll takes it,
// the second finds nothing, and a later change of state queues a new line.
TEST_F(SimWire, BindReEmitsTheCurrentActivityOnce) {
  const auto clock_ms = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  // Read before the bind and before the idle command, so it bounds both instants: the busy edge
  // from above and the back-dated idle edge from below.
  const auto before = clock_ms();
  const auto bind = sim({"api", "--adapter", "KELTO", "bind-shell", "--link", token});
  EXPECT_EQ(bind.out, "BOUND_SHELL:KELTO-0 owner=ada status=online\nSHELL_TUNNEL_OPEN:KELTO-0\n");

  const std::vector<std::string> drive{"api",     "--adapter", "KELTO", "drive-poll",
                                       "KELTO-0", "--link",    token};
  const auto first = lines_of(sim(drive).out);
  ASSERT_EQ(first.size(), 1u);
  const auto edge = parse_activity(first[0]);
  ASSERT_TRUE(edge.has_value()) << first[0];
  EXPECT_FALSE(edge->idle);
  EXPECT_GT(edge->since, 0u);
  EXPECT_LE(edge->since, before);  // the host started busy before this test bound
  EXPECT_EQ(sim(drive).out, "DRIVE_EMPTY:KELTO-0 (no pending drive)\n");

  ASSERT_EQ(sim({"agent", "idle", "--ago", "90s"}).status, 0);
  // Taken once the idle command has returned, which closes the range. With before = 1000000 and
  // after = 1000700, since must lie between 910000 and 910700.
  const auto after = clock_ms();
  // at(0) throws if the poll printed nothing, which gtest reports as a failure; plain indexing
  // into an empty vector would be undefined.
  const auto idle = parse_activity(lines_of(sim(drive).out).at(0));
  ASSERT_TRUE(idle.has_value());
  EXPECT_TRUE(idle->idle);
  EXPECT_GE(idle->since + 90000, before);  // back-dated by 90 s
  EXPECT_LE(idle->since + 90000, after);
}

// Each line kind a person asks for reaches the wire as the host would put
// it: other io kinds, a frame without seq, a frame cut into parts, status
// lines between activity frames, and a digest window with notes,
// boundaries, uncommitted entries and seqs that lie outside it.
TEST_F(SimWire, EveryLineKindReachesTheWire) {
  // One gate opens all the lines of this test. It keeps accepting a line it has already opened, so
  // a part can be opened by hand and then offered to parse_io as well.
  StampGate gate(token);
  ASSERT_EQ(sim({"agent", "say", "--kind", "MSG_IN", "hi !!done!!"}).status, 0);          // seq 1
  // --no-seq leaves the number out of the frame only. The entry still takes seq 2 in the host's
  // count, and the digest finds it there further down.
  ASSERT_EQ(sim({"agent", "say", "--truncate", "3", "--no-seq", "cut here"}).status, 0);  // seq 2
  // The text holds every character the markup could trip over, so that cutting, escaping and
  // joining are tested together. The three parts share a single seq, 3.
  ASSERT_EQ(sim({"agent", "say", "--parts", "3", "a <long> & \"quoted\" !!wait=5!!"}).status, 0);
  ASSERT_EQ(sim({"agent", "say", "--uncommitted", "not yet"}).status, 0);  // seq 4
  ASSERT_EQ(sim({"agent", "reset", "--kind", "compact"}).status, 0);       // seq 5
  ASSERT_EQ(sim({"agent", "say", "last"}).status, 0);                      // seq 6

  const auto lines = lines_of(sim({"api", "poll", "--link", token}).out);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(parse_io(lines[0], gate), (IoFrame{"MSG_IN", 1, false, "hi !!done!!"}));
  EXPECT_EQ(parse_io(lines[1], gate), (IoFrame{"AGENT_OUTPUT", std::nullopt, true, "cut"}));
  std::string joined;
  for (std::size_t i = 2; i < 5; ++i) {
    SCOPED_TRACE(lines[i]);
    const auto opened = gate.open_stamped(lines[i]);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(split_frame(*opened).has_value()) << "a part is no frame";
    EXPECT_FALSE(parse_io(lines[i], gate).has_value());
    // The id is "p" followed by the seq of the whole output, here 3; it is what ties the parts of
    // one frame together.
    const std::string head = "<EVENT-PART seq=\"" + std::to_string(i - 1) + "/3\" id=\"p3\">";
    ASSERT_TRUE(opened->starts_with(head));
    ASSERT_TRUE(opened->ends_with("</EVENT-PART>"));
    // 13 is the length of the closing tag </EVENT-PART>. Each part is unescaped by itself before
    // it is appended, so the join is right only while the host never cuts in the middle of an
    // escape.
    joined += unescape_body(opened->substr(head.size(), opened->size() - head.size() - 13));
  }
  // Opening the parts took their stamps off, and parse_io accepts only stamped lines, so the
  // joined frame is stamped again under the same token before it is decoded.
  EXPECT_EQ(parse_io(testing_util::stamped(joined, token), gate),
            (IoFrame{"AGENT_OUTPUT", 3, false, "a <long> & \"quoted\" !!wait=5!!"}))
      << "the parts join into the whole frame: " << joined;
  // On the wire an uncommitted output looks like any other, seq included. The difference shows
  // only in the digest, where looking up seq 4 finds nothing.
  EXPECT_EQ(parse_io(lines[5], gate), (IoFrame{"AGENT_OUTPUT", 4, false, "not yet"}));
  EXPECT_EQ(parse_boundary(lines[6], gate), BoundaryFrame{"compact"});

  const std::vector<std::string> digest_cmd{"api", "--adapter", "KELTO", "digest", "--link", token};
  const std::string whole = sim(digest_cmd).out;
  // These matches are on raw text, so they also pin the digest's compact form and its key order,
  // body before kind. A change to either fails here even if read_digest still copes with it.
  EXPECT_NE(whole.find(R"({"Context":{"body":"hi !!done!!","kind":"MSG_IN")"), std::string::npos)
      << whole;
  EXPECT_NE(whole.find(R"({"Boundary":{"kind":"compact")"), std::string::npos) << whole;
  EXPECT_NE(whole.find(R"("seq":null)"), std::string::npos) << whole;
  auto digest = read_digest(whole);
  ASSERT_TRUE(digest.has_value()) << whole;
  EXPECT_EQ(text_at_seq(*digest, 2), "cut here");
  EXPECT_EQ(text_at_seq(*digest, 1), std::nullopt) << "a context note is no agent entry";
  EXPECT_EQ(text_at_seq(*digest, 4), std::nullopt) << "an uncommitted entry is found by no seq";

  // The six entries have seqs 1 to 6, so a window of 3 leaves 4 to 6: seq 3, whose text is whole
  // in the relay, can no longer be looked up, while 6 still can.
  ASSERT_EQ(sim({"digest", "--window", "3"}).status, 0);
  digest = read_digest(sim(digest_cmd).out);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(text_at_seq(*digest, 3), std::nullopt) << "seq 3 lies before the window";
  EXPECT_EQ(text_at_seq(*digest, 6), "last");

  // With chatter on, each activity line is followed by a status line, so two changes make four
  // lines. Both changes arrive in order: going back to busy does not cancel the idle edge still
  // queued.
  ASSERT_EQ(sim({"chatter", "on"}).status, 0);
  ASSERT_EQ(sim({"agent", "idle"}).status, 0);
  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  const auto drive =
      lines_of(sim({"api", "--adapter", "KELTO", "drive-poll", "KELTO-0", "--link", token}).out);
  ASSERT_EQ(drive.size(), 4u);
  EXPECT_TRUE(parse_activity(drive[0]).has_value());
  EXPECT_EQ(drive[1], "ACTIVITY_DELIVERED:KELTO-0 owner=ada");
  EXPECT_TRUE(parse_activity(drive[2]).has_value());
  EXPECT_EQ(drive[3], "ACTIVITY_DELIVERED:KELTO-0 owner=ada");
}

// However far back a person dates a change, the host reports an instant
// that is neither 0 nor later than now.
TEST_F(SimWire, ActivityInstantIsNeverZeroNorInTheFuture) {
  const std::vector<std::string> drive{"api",     "--adapter", "KELTO", "drive-poll",
                                       "KELTO-0", "--link",    token};
  // 99999999h reaches back more than eleven thousand years, far before the epoch, where a plain
  // subtraction would go below zero. The last two numbers do not fit a signed 64-bit integer even
  // before any unit is applied.
  for (const std::string ago :
       {"0", "1500ms", "99999999h", "9999999999999999999h", "9999999999999999999"}) {
    // The agent starts busy, so going idle first makes every call a real change of state, in each
    // round of the outer loop too.
    for (const std::string state : {"idle", "busy"}) {
      SCOPED_TRACE(state + " --ago " + ago);
      ASSERT_EQ(sim({"agent", state, "--ago", ago}).status, 0);
      // The clock is read after the command returns. Read earlier, it could be a millisecond
      // behind a change dated with --ago 0, and the upper bound would fail by chance.
      const auto now =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
      const auto lines = lines_of(sim(drive).out);
      // Exactly one line also shows that the previous round's poll left nothing queued, so the
      // edge checked belongs to this round.
      ASSERT_EQ(lines.size(), 1u);
      const auto edge = parse_activity(lines[0]);
      ASSERT_TRUE(edge.has_value()) << lines[0];
      EXPECT_EQ(edge->idle, state == "idle");
      EXPECT_GT(edge->since, 0u);
      EXPECT_LE(edge->since, now);
    }
  }
}

TEST_F(SimWire, RelayedFramesOpenOnlyUnderTheLinkToken) {
  // Quotes, angle brackets, an ampersand and a newline must all come back unchanged from a format
  // that is itself markup and sent line by line.
  const std::string text = "a & b <c> \"d\"\nline two !!wait=30!!";
  ASSERT_EQ(sim({"agent", "say", text}).status, 0);
  ASSERT_EQ(sim({"agent", "say", "--truncate", "5", text}).status, 0);
  ASSERT_EQ(sim({"agent", "reset", "--kind", "compact"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "delay", "30"}).status, 0);
  // The sim relays the bad argument as it stands and reports success; it is the decoder that turns
  // it into a Reject below.
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "delay", "soon"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "classify", "abc234-2", "ci_run"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "retire", "ci_run", "peer_wait"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "pause"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "extend", "45"}).status, 0);

  const std::vector<std::string> poll{"api", "poll", "--link", token};
  const auto lines = lines_of(sim(poll).out);
  // One line for each of the nine commands. A raw newline from the first text would split its
  // frame and make ten, so the newline has to travel escaped.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(sim(poll).out, "") << "each frame is handed over once";

  StampGate gate(token);
  // A gate under a different token must open none of the lines. Without it, a gate that ignored
  // its token would pass this test.
  StampGate other("0123456789abcdef0123456789abcdef");
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(gate.open_stamped(line).has_value());
    EXPECT_FALSE(other.open_stamped(line).has_value());
  }
  EXPECT_EQ(parse_io(lines[0], gate), (IoFrame{"AGENT_OUTPUT", 1, false, text}));
  // The cut counts characters of the text, not of its escaped form: "a & b" is five characters,
  // though its ampersand takes more room on the wire.
  EXPECT_EQ(parse_io(lines[1], gate), (IoFrame{"AGENT_OUTPUT", 2, true, "a & b"}));
  EXPECT_EQ(parse_boundary(lines[2], gate), BoundaryFrame{"compact"});
  EXPECT_EQ(parse_command(lines[3], gate), ShellCommand(Control{Delay{30}}));
  EXPECT_EQ(parse_command(lines[4], gate),
            ShellCommand(Reject{"delay", "needs whole minutes, e.g. `delay 30`"}));
  // The checkpoint is named by one word, and the decoder splits it at the dash: abc234-2 gives
  // board abc234 and checkpoint 2.
  EXPECT_EQ(parse_command(lines[5], gate), ShellCommand(Classify{"abc234", 2, "ci_run"}));
  EXPECT_EQ(parse_command(lines[6], gate), ShellCommand(Retire{{"ci_run", "peer_wait"}}));
  EXPECT_EQ(parse_command(lines[7], gate), ShellCommand(Control{Pause{}}));
  // The presence check comes first because the next line dereferences the result. Only the kind of
  // answer is tested there, not the wording of the reason.
  ASSERT_TRUE(parse_command(lines[8], gate).has_value());
  EXPECT_TRUE(std::holds_alternative<Reject>(*parse_command(lines[8], gate)));

  // Polling hands a frame over once, but the digest keeps its entries: seq 2 is still there with
  // its full text after the poll has taken the cut frame.
  const auto doc = sim({"api", "--adapter", "KELTO", "digest", "--link", token});
  const auto digest = read_digest(doc.out);
  ASSERT_TRUE(digest.has_value()) << doc.out;
  EXPECT_EQ(text_at_seq(*digest, 2), text) << "the digest holds the full text of a cut output";
}

TEST_F(SimWire, DeadTokenIsRefusedEverywhereInEitherStyle) {
  ASSERT_EQ(sim({"shell", "teardown"}).status, 0);
  struct Case {
    std::vector<std::string> words;
    std::string refusal;
  };
  // Each command has its own refusal prefix. The bind names no instance, while the others still
  // name KELTO-0 although its token is dead.
  const Case cases[] = {
      {{"api", "--adapter", "KELTO", "bind-shell", "--link", token},
       "BIND_SHELL_REFUSED: no instance holds this link token\n"},
      {{"api", "--adapter", "KELTO", "drive-poll", "KELTO-0", "--link", token},
       "DRIVE_POLL_REFUSED:KELTO-0: no instance holds this link token\n"},
      {{"api", "poll", "--link", token},
       "AUTH_REFUSED:KELTO-0: no instance holds this link token\n"},
      {{"api", "--adapter", "KELTO", "digest", "--link", token},
       "AUTH_REFUSED:KELTO-0: no instance holds this link token\n"},
  };
  for (const std::string style : {"stdout", "stderr"}) {
    // The style is kept in the host's state, so setting it once covers all the commands of this
    // round.
    ASSERT_EQ(sim({"refusals", style}).status, 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(style + " " + c.refusal);
      const Ran r = sim(c.words);
      // In the stdout style a refusal exits with 0, so a caller that looks at the status alone
      // would take it for success and has to read the text as well.
      EXPECT_EQ(r.status, style == "stdout" ? 0 : 1);
      EXPECT_EQ(style == "stdout" ? r.out : r.err, c.refusal);
      EXPECT_EQ(style == "stdout" ? r.err : r.out, "");
    }
  }
}

// The sim accepts exactly the argument lists kelto-shell builds, so that a
// change to one of them fails here instead of passing unnoticed. Anything
// else fails as a command-line tool does, and changes nothing.
TEST_F(SimWire, AcceptsOnlyTheHostArgumentLists) {
  using Words = std::vector<std::string>;
  // Most lists differ from an accepted one in a single respect: a word missing, added, repeated or
  // out of place. For send, the flags must stand before the recipient, and exactly one word of
  // text must follow it.
  const Words refused[] = {
      {"api", "bind-shell", "--link", token},
      {"api", "--link", token, "--adapter", "KELTO", "bind-shell"},
      {"api", "--adapter", "KELTO", "--link", token, "bind-shell"},
      {"api", "--adapter", "OTHER", "bind-shell", "--link", token},
      {"api", "--adapter", "KELTO", "bind-shell", "--link"},
      {"api", "--adapter", "KELTO", "bind-shell", "--link", token, "--owner", "ada"},
      {"api", "--adapter", "KELTO", "drive-poll", "--link", token},
      {"api", "drive-poll", "KELTO-0", "--link", token},
      {"api", "--adapter", "KELTO", "drive-poll", "KELTO-0", "KELTO-1", "--link", token},
      {"api", "--adapter", "KELTO", "poll", "--link", token},
      {"api", "poll"},
      {"api", "poll", "--link", token, "--since", "3"},
      {"api", "poll", "--link", token, "--link", token},
      {"api", "--adapter", "KELTO", "digest", token},
      {"api", "digest", "--link", token},
      {"api", "--adapter", "KELTO", "teleport", "--link", token},
      {"api"},
      {"send", "ada", "--idle-only", "hi"},
      {"send", "ada", "hi", "there"},
      {"send", "--idle-only", "ada"},
      {"send", "--idle-only", "--idle-only", "ada", "hi"},
      {"send", "--loud", "ada", "hi"},
      {"send", "--idle-only", "--active-only", "ada", "hi"},
      {"send", "--from"},
      {"send", "--from", "KELTO-0", "--from", "KELTO-1", "ada", "hi"},
      {"send"},
  };
  for (const auto& words : refused) {
    std::string shown;
    for (const auto& w : words) shown += (w == token ? "<token>" : w) + " ";
    SCOPED_TRACE(shown);
    const Ran r = sim(words);
    // Status 2 marks a wrong argument list, as opposed to the 1 of a well-formed command refused
    // for a dead token.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("hox-sim: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(inbox(true).empty()) << "a refused send delivered something";

  const std::vector<std::string> drive{"api",     "--adapter", "KELTO", "drive-poll",
                                       "KELTO-0", "--link",    token};
  // An accepted bind would have queued the current activity, so an empty drive shows that no
  // refused one took effect. This has to run before the accepted lists, the first of which does
  // bind.
  EXPECT_EQ(sim(drive).out, "DRIVE_EMPTY:KELTO-0 (no pending drive)\n")
      << "a refused bind queued the activity";
  // Flags may come in any order before the recipient. After it, "--idle-only hi" is plain text
  // despite its dashes, and an empty text is allowed.
  const Words accepted[] = {
      {"api", "--adapter", "KELTO", "bind-shell", "--link", token},
      drive,
      {"api", "poll", "--link", token},
      {"api", "--adapter", "KELTO", "digest", "--link", token},
      {"send", "--idle-only", "--ephemeral", "--from", "KELTO-0", "ada", "--idle-only hi"},
      {"send", "--from", "KELTO-0", "--ephemeral", "--idle-only", "ada", ""},
      {"send", "--active-only", "--from", "KELTO-0", "ada", "report"},
      {"send", "ada", "plain"},
  };
  for (const auto& words : accepted) {
    SCOPED_TRACE(words[words.size() > 3 ? 3 : 0]);
    const Ran r = sim(words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  std::vector<std::string> bodies;
  for (const auto& m : inbox(true)) bodies.push_back(m.value("body", ""));
  // The agent is busy, so the two idle-only messages are not delivered, yet their sends succeed
  // and inbox(true) lists them along with the rest.
  EXPECT_EQ(bodies, (std::vector<std::string>{"--idle-only hi", "", "report", "plain"}));
}

TEST_F(SimWire, SendHonoursItsFlags) {
  // The host's agent starts busy.
  ASSERT_EQ(
      sim({"send", "--idle-only", "--ephemeral", "--from", "KELTO-0", "ada", "ping 1"}).status, 0);
  // The agent is still busy, so this report goes through at once, while the idle-only ping before
  // it was dropped.
  ASSERT_EQ(sim({"send", "--active-only", "--from", "KELTO-0", "ada", "report 1"}).status, 0);
  ASSERT_EQ(sim({"agent", "idle"}).status, 0);
  ASSERT_EQ(
      sim({"send", "--idle-only", "--ephemeral", "--from", "KELTO-0", "ada", "ping 2"}).status, 0);
  // Sent to an idle agent, this one is held rather than dropped: it is missing from the first
  // reading of the inbox and arrives once the agent is busy.
  ASSERT_EQ(sim({"send", "--active-only", "--from", "KELTO-0", "ada", "report 2"}).status, 0);
  ASSERT_EQ(sim({"send", "ada", "plain"}).status, 0);
  // An unknown recipient is an error and leaves no record, as the count of five further down
  // confirms.
  EXPECT_NE(sim({"send", "bob", "to nobody"}).status, 0);

  std::vector<std::string> delivered;
  for (const auto& m : inbox()) delivered.push_back(m["body"].get<std::string>());
  EXPECT_EQ(delivered, (std::vector<std::string>{"report 1", "ping 2", "plain"}));

  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  // The records stand in the order in which the host settled them, not in which they were sent:
  // report 2 was sent before plain but is released only now, so it comes last. The dropped ping
  // keeps its place at the front.
  const auto all = inbox(true);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].value("kind", ""), "dropped");
  EXPECT_EQ(all[0].value("body", ""), "ping 1");
  // A send without --from is signed "hox".
  EXPECT_EQ(all[3].value("from", ""), "hox");
  EXPECT_EQ(all[4].value("body", ""), "report 2");
  EXPECT_EQ(all[4].value("flags", json()), json::array({"active-only"}));
}

// A host folder written by an earlier hox-sim holds none of the fields added
// since (the refusal style, the chatter, the digest window, the platform
// and the relay): it still reads, as a Linux host with the defaults, and
// still spawns an instance.
TEST_F(SimWire, ReadsAHostFolderFromBeforeItCouldPlayWindows) {
  const fs::path file = dir / "host" / "host.json";
  json state;
  {
    // The inner block closes the reader before the same file is opened again for writing.
    std::ifstream in(file);
    state = json::parse(in);
  }
  for (const char* key :
       {"refusals", "chatter", "digest_window", "platform", "relay_exe", "relay_pid"}) {
    // erase returns how many keys it removed. Requiring 1 makes a renamed field fail here, instead
    // of leaving it in the file and proving nothing about the defaults.
    ASSERT_EQ(state.erase(key), 1u) << key;
  }
  // The temporary stream is flushed and closed at the end of this statement, so the next sim run
  // reads a complete file.
  std::ofstream(file) << state.dump(2) << '\n';

  const Ran status = sim({"status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("  platform    linux\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("  refusals    on stdout\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("  digest      0 entries kept, window 200\n"), std::string::npos)
      << status.out;
  ASSERT_EQ(sim({"shell", "spawn"}).status, 0);
  bound();
  ASSERT_EQ(sim({"shell", "teardown"}).status, 0);
}

}  // namespace
}  // namespace kelto::e2e

#include "main/resident.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file_text.hpp"
#include "history/history_file.hpp"
#include "owner_files.hpp"
#include "platform/command_line.hpp"
#include "platform/files.hpp"
#include "stamp_util.hpp"
#include "state_file.hpp"
#include "temp_dir.hpp"
#include "version.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using testing_util::TOKEN;
constexpr std::uint64_t T0 = 1784865900000;  // 04:05 2026-07-24 UTC

std::string activity(const char* state, std::uint64_t since) {
  return std::string(R"(<EVENT type="activity" from="alice" state=")") + state + R"(" since=")" +
         std::to_string(since) + R"("></EVENT>)";
}
std::string agent_output(const std::string& body) {
  return testing_util::stamped(
      R"(<EVENT type="io" from="alice" kind="AGENT_OUTPUT">)" + body + "</EVENT>", TOKEN);
}
std::string stamped_verb(const std::string& op, const std::string& body) {
  return testing_util::stamped(
      R"(<EVENT type="shell_command" from="alice" op=")" + op + "\">" + body + "</EVENT>", TOKEN);
}

// A scripted host and a hand-moved clock.
class FakeHost {
 public:
  std::uint64_t clock = T0;
  HostRun bind{"BOUND_SHELL:KELTO-0 owner=alice status=online\n", "", true};
  std::deque<HostRun> drive;
  std::deque<HostRun> relay;
  std::optional<std::string> digest;
  std::vector<Args> sends;
  std::map<std::string, int> calls;
  std::map<std::string, std::vector<std::uint64_t>> ran_at;  // ms after T0, by command
  std::map<std::string, std::set<OnStop>> on_stop;           // what a stop may do, by command
  HostRun sent{"", "", true};                                // the answer to every send
  std::vector<std::string> said;                             // what the resident said
  std::function<void(const Args&)> sending;                  // runs as each send begins
  // The holdout's draws, in order; a draw with none left fails the test,
  // so a resident with no holdout never draws.
  std::deque<std::optional<unsigned>> draws;
  int ids = 0;

  ResidentPorts ports() {
    ResidentPorts ports;
    ports.run = [this](const Args& args, OnStop stop) { return run(args, stop); };
    ports.now = [this] { return clock; };
    ports.stamp = [](std::uint64_t ms) { return "stamp@" + std::to_string(ms); };
    ports.fresh_id = [this] { return "brd00" + std::to_string(++ids); };
    ports.say = [this](std::string_view text) { said.emplace_back(text); };
    ports.note = [](std::string_view text) { ADD_FAILURE() << "a note: " << text; };
    ports.draw = [this]() -> std::optional<unsigned> {
      if (draws.empty()) {
        ADD_FAILURE() << "a draw with none scripted";
        return std::nullopt;
      }
      const auto draw = draws.front();
      draws.pop_front();
      return draw;
    };
    return ports;
  }

 private:
  // The front is copied before the pop, because popping destroys the element that the reference
  // from front() points to.
  static HostRun take(std::deque<HostRun>& queue) {
    if (queue.empty()) return {"", "", true};
    HostRun next = queue.front();
    queue.pop_front();
    return next;
  }

  void note(const std::string& name, OnStop stop) {
    ++calls[name];
    ran_at[name].push_back(clock - T0);
    on_stop[name].insert(stop);
  }

  HostRun run(const Args& args, OnStop stop) {
    if (args.at(0) == "send") {
      note("send", stop);
      if (sending) sending(args);
      sends.push_back(args);
      return sent;
    }
    if (args == Args{"api", "--adapter", "KELTO", "bind-shell", "--link", TOKEN}) {
      note("bind", stop);
      return bind;
    }
    if (args == Args{"api", "--adapter", "KELTO", "drive-poll", "KELTO-0", "--link", TOKEN}) {
      note("drive", stop);
      return take(drive);
    }
    if (args == Args{"api", "poll", "--link", TOKEN}) {
      note("relay", stop);
      return take(relay);
    }
    if (args == Args{"api", "--adapter", "KELTO", "digest", "--link", TOKEN}) {
      note("digest", stop);
      return {digest.value_or(""), digest ? "" : "no digest", digest.has_value()};
    }
    ADD_FAILURE() << "unexpected host command " << args.at(0);
    return {};
  }
};

class ResidentTest : public ::testing::Test {
 protected:
  Resident make(std::optional<unsigned> holdout_percent = std::nullopt) {
    return Resident(TOKEN, BoundIdentity{"alice", "KELTO-0"}, files(), host_.ports(), {},
                    holdout_percent);
  }
  OwnerFiles files() const {
    return OwnerFiles{state_file_, dir_ / "history" / "alice.jsonl",
                      dir_ / "report" / "alice.html"};
  }

  testing_util::TempDir temp_{"kelto-resident"};
  // Members are initialised in the order declared, and each path here is made from the one before
  // it, so the order must stay. The state subfolder is not created here, which the tests of
  // failing saves rely on.
  fs::path dir_ = temp_.path();
  fs::path state_file_ = dir_ / "state" / "alice.json";
  FakeHost host_;
};

TEST(BindOnce, ResolvesRetriesOrRefuses) {
  struct Case {
    const char* name;
    HostRun bound;
    Args args;
    BindOutcome want;
  };
  const Case cases[] = {
      {"bound",
       {"SHELL_TUNNEL_OPEN:KELTO-0\nBOUND_SHELL:KELTO-0 owner=alice status=online\n", "", true},
       {},
       BoundIdentity{"alice", "KELTO-0"}},
      {"refused on stdout, failing",
       {"BIND_SHELL_REFUSED: no instance holds this link token\n", "", false},
       {},
       BindRefused{}},
      {"refused on stderr",
       {"", "BIND_SHELL_REFUSED: no instance holds this link token\n", false},
       {},
       BindRefused{}},
      {"empty", {"", "", true}, {}, BindRetry{}},
      {"host program not started",
       not_started("/opt/hox/bin/hox", "No such file or directory"),
       {},
       BindRetry{BindRetry::Why::NotStarted,
                 "could not start the host program /opt/hox/bin/hox (No such file or directory)"}},
      {"failed", {"", "error: daemon unreachable", false}, {"--owner", "bob"}, BindRetry{}},
      {"bound line but failing status",
       {"BOUND_SHELL:KELTO-0 owner=alice status=online\n", "", false},
       {},
       BindRetry{}},
      {"blank lines only", {"\n  \n", "", true}, {}, BindRetry{}},
      {"no owner",
       {"BOUND_SHELL:KELTO-0 status=online\n", "", true},
       {},
       BindRetry{BindRetry::Why::NoOwner}},
      {"empty bound line, owner from the command line",
       {"BOUND_SHELL:\n", "", true},
       {"--owner", "bob"},
       BindRetry{BindRetry::Why::NoId}},
      {"owner and id from the command line",
       {"SHELL_TUNNEL_OPEN:KELTO-0\n", "", true},
       {"--owner", "bob", "--id", "KELTO-7"},
       BoundIdentity{"bob", "KELTO-7"}},
      {"owner from the command line",
       {"BOUND_SHELL:KELTO-0 status=online\n", "", true},
       {"--owner", "bob"},
       BoundIdentity{"bob", "KELTO-0"}},
      {"owner from the command line, no id",
       {"SHELL_TUNNEL_OPEN:KELTO-0\n", "", true},
       {"--owner", "bob"},
       BindRetry{BindRetry::Why::NoId}},
      {"no bound line",
       {"SHELL_TUNNEL_OPEN:KELTO-0\n", "", true},
       {},
       BindRetry{BindRetry::Why::NoOwner}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResidentPorts ports;
    Args seen;
    std::optional<OnStop> on_stop;
    ports.run = [&](const Args& args, OnStop stop) {
      seen = args;
      on_stop = stop;
      return c.bound;
    };
    const Options options{TOKEN,
                          Identity{flag_value(c.args, "--owner"), flag_value(c.args, "--id")}};
    EXPECT_EQ(bind_once(ports, options), c.want);
    EXPECT_EQ(seen, (Args{"api", "--adapter", "KELTO", "bind-shell", "--link", TOKEN}));
    EXPECT_EQ(on_stop, OnStop::Cut);
  }
}

TEST_F(ResidentTest, StartUpLoadsTheStateSeedsTheWatermarkAndBirthsABoard) {
  fs::create_directories(state_file_.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the resident reads the file.
  std::ofstream(state_file_) << R"({"registry":{"ci_run":{"count":2,"mean_secs":242.0,)"
                                R"("last_classified_ms":9}},"acted_seq":42})";
  const Resident resident = make();
  EXPECT_EQ(resident.machine().acted(), 42u);
  EXPECT_EQ(resident.state().registry.at("ci_run").count, 2u);
  EXPECT_EQ(resident.board(), StretchBoard::birth("brd001", T0));
  EXPECT_TRUE(host_.calls.empty());  // nothing is polled before the first pass
}

// An idle frame schedules the ping 60 s after the time it names, not after the poll that read it:
// idle since T0 - 5000 gives T0 + 55000.
TEST_F(ResidentTest, IdleEdgeLeadsToAPingWithItsFlags) {
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0 - 5000) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  EXPECT_EQ(host_.calls["drive"], 1);
  EXPECT_EQ(host_.calls["relay"], 1);
  EXPECT_EQ(resident.machine().next_ping_at(), T0 + 55000);
  // The loop wakes for the nearest due event, here the next quick poll, well ahead of the ping.
  EXPECT_EQ(resident.next_wake(), T0 + QUICK_POLL_MS);

  host_.clock = T0 + 500;  // nothing due yet
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  EXPECT_EQ(host_.calls["drive"], 1);

  host_.clock = T0 + 55000;
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  ASSERT_EQ(host_.sends.size(), 1u);
  const Args& ping = host_.sends[0];
  ASSERT_EQ(ping.size(), 7u);
  EXPECT_EQ(Args(ping.begin(), ping.begin() + 6),
            (Args{"send", "--idle-only", "--ephemeral", "--from", "KELTO-0", "alice"}));
  EXPECT_NE(ping[6].find("idle ~1m (as of stamp@" + std::to_string(T0 + 55000) + ", local tz)"),
            std::string::npos);
  // The second ping waits 120 s, counted from the sending of the first.
  EXPECT_EQ(resident.machine().next_ping_at(), T0 + 55000 + 120000);
}

// Before a due ping goes out, both polls run even if their own times have not come. The busy frame
// read that way cancels the ping, so an agent that went back to work 200 ms earlier is left alone.
TEST_F(ResidentTest, DuePingPollsFirstAndHonoursAReturnToWork) {
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  host_.clock = T0 + 59500;
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  EXPECT_EQ(host_.calls["drive"], 2);

  // Due at T0 + 60000; the cadence alone would not poll before T0 + 60500.
  host_.drive.push_back({activity("busy", T0 + 59800) + "\n", "", true});
  host_.clock = T0 + 60000;
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  EXPECT_EQ(host_.calls["drive"], 3);
  EXPECT_EQ(host_.calls["relay"], 3);
  EXPECT_TRUE(host_.sends.empty());  // no ping, and a short stretch earns no report
  // A resume is noted on the board just for a stretch long enough to report, and 59.8 s is too
  // short.
  EXPECT_EQ(resident.board().last_resume(), std::nullopt);
}

// The drive-poll has nothing new here, so it is the relay poll made ahead of the ping that brings
// the done code. The code lowers the latch, and the ping is dropped although the agent is still
// idle.
TEST_F(ResidentTest, DuePingHonoursADoneWaitingAtTheRelay) {
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  host_.clock = T0 + 59500;
  ASSERT_EQ(resident.pass(), Verdict::Continue);

  host_.relay.push_back({agent_output("blocked on a human !!done!!") + "\n", "", true});
  host_.clock = T0 + 60000;
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  EXPECT_EQ(resident.machine().latch(), Latch::Lowered);
  EXPECT_TRUE(host_.sends.empty());
}

TEST_F(ResidentTest, ReportableBusyEdgeRecordsTheResumeAndSendsTheReport) {
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);

  host_.clock = T0 + 500100;
  host_.drive.push_back({activity("busy", T0 + 500000) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  // The resume time comes from the frame, 500000, and not from the poll that read it at 500100.
  // The stretch from T0 is then 500 s, which the report prints as 8m20s.
  EXPECT_EQ(resident.board().last_resume(), T0 + 500000);
  ASSERT_EQ(host_.sends.size(), 1u);  // the report; the overdue ping was not sent
  const Args& report = host_.sends[0];
  ASSERT_EQ(report.size(), 6u);
  EXPECT_EQ(Args(report.begin(), report.begin() + 5),
            (Args{"send", "--active-only", "--from", "KELTO-0", "alice"}));
  EXPECT_NE(report[5].find("stretch board `brd001`"), std::string::npos);
  EXPECT_NE(report[5].find("resumed stamp@" + std::to_string(T0 + 500000) + " (local tz)"),
            std::string::npos);
  EXPECT_NE(report[5].find("after ~8m20s idle"), std::string::npos);
  EXPECT_NE(report[5].find("hox shell cmd KELTO-0 classify brd001-<sub> <name>"),
            std::string::npos);
}

TEST_F(ResidentTest, ClassifyIsSavedAtOnceAndTheStatusAnswersTheOwner) {
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  host_.clock = T0 + 300100;
  host_.drive.push_back({activity("busy", T0 + 300000) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  EXPECT_FALSE(fs::exists(state_file_));

  host_.clock = T0 + 301200;
  host_.relay.push_back(
      {agent_output("!!classify=brd001-0:ci_run!!") + "\n" + stamped_verb("status", "{}") + "\n",
       "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  EXPECT_EQ(resident.board().id(), "brd002");
  EXPECT_EQ(load(state_file_).registry.at("ci_run").mean_secs, 300.0);
  ASSERT_EQ(host_.sends.size(), 2u);
  // Answers to the owner reach the agent only while it is at work.
  EXPECT_EQ(host_.sends[1],
            (Args{"send", "--active-only", "--from", "KELTO-0", "alice", host_.sends[1].back()}));
  const std::string& status = host_.sends[1].back();
  EXPECT_EQ(status.rfind("\u27F3 **kelto** status \u2014 latch raised; endpoint busy;", 0), 0u);
  EXPECT_NE(status.find(" Live board `brd002` \u2014 checkpoints :0; no resume reported yet."),
            std::string::npos);
  EXPECT_NE(status.find(" 1 class in the registry."), std::string::npos);
  EXPECT_NE(status.find("\nio: 1 frame(s), 1 AGENT_OUTPUT, 1 code(s);"), std::string::npos);
}

TEST_F(ResidentTest, KilledPollsStillHandOverTheLinesTheyPrinted) {
  // The host consumed these frames before the run hung and was killed.
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0 - 5000) + "\n", "", false, true});
  host_.relay.push_back({stamped_verb("status", "{}") + "\n", "", false, true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  EXPECT_EQ(resident.machine().next_ping_at(), T0 + 55000);
  ASSERT_EQ(host_.sends.size(), 1u);
  EXPECT_EQ(host_.sends[0].back().rfind("\u27F3 **kelto** status", 0), 0u);

  // A run that exited failing is read as empty.
  FakeHost failing;
  failing.drive.push_back({activity("idle", T0 - 5000) + "\n", "", false});
  failing.relay.push_back({stamped_verb("status", "{}") + "\n", "", false});
  Resident other(TOKEN, BoundIdentity{"alice", "KELTO-0"}, files(), failing.ports());
  ASSERT_EQ(other.pass(), Verdict::Continue);
  EXPECT_EQ(other.machine().next_ping_at(), std::nullopt);
  EXPECT_TRUE(failing.sends.empty());
}

TEST_F(ResidentTest, LinkRefusalOnEitherPollOrEitherStreamEndsTheLoop) {
  const HostRun refusals[] = {
      {"AUTH_REFUSED:KELTO-0: no instance holds this link token\n", "", true},
      {"DRIVE_POLL_REFUSED:KELTO-0: no instance holds this link token\n", "", false},
      {"", "DRIVE_POLL_REFUSED:KELTO-0: no instance holds this link token\n", false},
  };
  for (const HostRun& refusal : refusals) {
    SCOPED_TRACE(refusal.out + refusal.err);
    {
      FakeHost host;
      host.drive.push_back(refusal);
      Resident resident(TOKEN, BoundIdentity{"alice", "KELTO-0"}, files(), host.ports());
      EXPECT_EQ(resident.pass(), Verdict::LinkRefused);
    }
    {
      FakeHost host;
      host.relay.push_back(refusal);
      Resident resident(TOKEN, BoundIdentity{"alice", "KELTO-0"}, files(), host.ports());
      EXPECT_EQ(resident.pass(), Verdict::LinkRefused);
    }
  }
  // Silence and a daemon that is down are transient.
  host_.drive.push_back({"", "error: connection refused", false});
  Resident resident = make();
  EXPECT_EQ(resident.pass(), Verdict::Continue);
}

TEST_F(ResidentTest, StatusEndsWithAHealthLineThatNeverRepeatsTheToken) {
  Resident resident = make();
  host_.drive.push_back({"", "error: token " + TOKEN + " is not valid here\nmore", false});
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.live_poll(), Verdict::Continue);
  host_.clock = T0 + 60000;
  ASSERT_EQ(resident.pass(), Verdict::Continue);  // the idle edge, then a ping
  host_.clock = T0 + 90000;
  host_.drive.push_back({activity("busy", T0 + 80000) + "\n", "", true});
  ASSERT_EQ(resident.live_poll(), Verdict::Continue);  // answers it after 20 s

  host_.clock = T0 + 3723000;
  host_.relay.push_back({stamped_verb("status", "{}") + "\n", "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  const std::string& status = host_.sends.back().back();
  const std::size_t health = status.find("\nhealth: up 1h2m3s; ");
  ASSERT_NE(health, std::string::npos) << status;
  EXPECT_GT(health, status.find("\nio: ")) << "the health line follows the io line";
  EXPECT_EQ(status.find(TOKEN), std::string::npos) << status;
  EXPECT_NE(status.find(", 1 failed (last at stamp@" + std::to_string(T0) +
                        ", drive-poll: error: token <link> is not valid here)"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("; pings 1, 1 answered by a return to work (median 20s after the ping)."),
            std::string::npos)
      << status;
}

// A stop request cuts a poll short at once, while a send, which the host
// may be taking, gets a grace to finish; the resident says when one could
// not finish, or failed.
TEST_F(ResidentTest, OnlyASendMayFinishAfterAStopAndALostOneIsSaid) {
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0 - 5000) + "\n", "", true});
  // A truncated output sends the drain to the digest.
  host_.relay.push_back(
      {testing_util::stamped(
           R"(<EVENT type="io" from="alice" kind="AGENT_OUTPUT" seq="7" truncated="1">cut</EVENT>)",
           TOKEN) +
           "\n" + stamped_verb("status", "{}") + "\n",
       "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  EXPECT_EQ(host_.calls["digest"], 1);
  EXPECT_EQ(host_.on_stop, (std::map<std::string, std::set<OnStop>>{{"drive", {OnStop::Cut}},
                                                                    {"relay", {OnStop::Cut}},
                                                                    {"digest", {OnStop::Cut}},
                                                                    {"send", {OnStop::Finish}}}));
  EXPECT_TRUE(host_.said.empty());

  struct Case {
    const char* name;
    HostRun sent;
    std::vector<std::string> said;
  };
  HostRun cut;
  cut.stopped = true;
  const Case cases[] = {
      {"cut short after its grace",
       cut,
       {"a send to the owner did not end within 2s of the stop request, so it was cut short"}},
      {"failed", {"", "error: daemon unreachable", false}, {"a send to the owner failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.sent = c.sent;
    Resident other(TOKEN, BoundIdentity{"alice", "KELTO-0"}, files(), host.ports());
    host.relay.push_back({stamped_verb("status", "{}") + "\n", "", true});
    ASSERT_EQ(other.relay_poll(), Verdict::Continue);
    EXPECT_EQ(host.said, c.said);
  }
}

TEST_F(ResidentTest, EveryMessageIsFittedToOneCommandLineBeforeItIsSent) {
  // A status answer and a ping, sent with the host program named program.
  const auto sends_with = [this](const std::string& program) {
    FakeHost host;
    ResidentPorts ports = host.ports();
    ports.program = program;
    Resident resident(TOKEN, BoundIdentity{"alice", "KELTO-0"}, files(), ports);
    host.relay.push_back({stamped_verb("status", "{}") + "\n", "", true});
    host.drive.push_back({activity("idle", T0) + "\n", "", true});
    EXPECT_EQ(resident.relay_poll(), Verdict::Continue);
    host.clock = T0 + 60000;
    EXPECT_EQ(resident.pass(), Verdict::Continue);  // the ping
    EXPECT_EQ(host.sends.size(), 2u);
    return host.sends;
  };
  // A name alone past what one command line holds on any platform: only
  // the mark can follow it.
  for (const Args& sent : sends_with(std::string(140000, 'p'))) {
    SCOPED_TRACE(sent.at(1));
    EXPECT_EQ(sent.back(), CUT_MARK);
    EXPECT_EQ(sent.at(sent.size() - 2), "alice");  // the arguments before it go as they are
  }
  // A name that leaves room for part of a status answer where the whole
  // line counts (Windows): the arguments before the body take their room.
  const std::string program = std::string(32767 - 300, 'p');
  for (const Args& sent : sends_with(program)) {
    SCOPED_TRACE(sent.at(1));
    EXPECT_TRUE(fits_one_command_line(program, sent));
  }
}

// Windows starts no command line longer than 32767 UTF-16 units: what grows
// with the owner's or the host's input is bounded so that every message fits
// whole, with room to spare for a long program path and owner name.
TEST_F(ResidentTest, TheLongestMessagesFitOneWindowsCommandLine) {
  OwnerState full;
  for (int i = 0; i < static_cast<int>(CLASS_CAP); ++i) {
    full.classify(fmt::format("{:0>32}", i), 1000000000ull + static_cast<unsigned>(i), T0);
  }
  ASSERT_EQ(save(state_file_, full), std::nullopt);
  Resident resident = make();
  // A host that fails with a long message and relays thousands of long kinds.
  host_.drive.push_back({"", std::string(5000, 'e'), false});
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  std::string batch;
  for (int i = 0; i < 3000; ++i) {
    batch +=
        testing_util::stamped(fmt::format(R"(<EVENT type="io" from="alice" kind="{}{}">x</EVENT>)",
                                          std::string(200, 'K'), i),
                              TOKEN) +
        "\n";
  }
  // The board at its cap, each checkpoint a long wait ago.
  for (int i = 0; i < 2 * static_cast<int>(CHECKPOINT_CAP); ++i)
    batch += agent_output("!!wait=1!!") + "\n";
  host_.relay.push_back({batch, "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  host_.clock = T0 + 9000000000000ull;
  host_.drive.push_back({activity("busy", host_.clock) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);  // the stretch report
  std::string retire;
  for (const auto& [name, stat] : full.registry) retire += name + " ";
  for (int i = 0; i < 6000; ++i) retire += std::string(1000, 'g') + std::to_string(i) + " ";
  host_.relay.push_back(
      {stamped_verb("status", "{}") + "\n" +
           stamped_verb("retire", "{&quot;names&quot;:&quot;" + retire + "&quot;}") + "\n" +
           stamped_verb(std::string(140000, 'o'), "{}") + "\n",
       "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);

  ASSERT_GE(host_.sends.size(), 4u);
  const std::string program = "C:\\" + std::string(240, 'p') + "\\hox.exe";
  for (const Args& sent : host_.sends) {
    SCOPED_TRACE(sent.back().substr(0, 80));
    const auto line = windows_command_line(program, sent);
    ASSERT_TRUE(line.has_value());
    std::size_t units = 0;  // UTF-16 units: four-byte UTF-8 takes two
    for (const char c : *line) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    EXPECT_LT(units, 16000u);
  }
}

std::vector<HistoryEvent> history_of(const fs::path& path) {
  std::vector<HistoryEvent> events;
  EXPECT_EQ(read_events(path, [&](const HistoryEvent& e) { events.push_back(e); }), std::nullopt);
  return events;
}

TEST_F(ResidentTest, KeepsWhatPacingDidInTheHistoryAndDrawsThePageWhenAStretchEnds) {
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  host_.clock = T0 + 60000;
  ASSERT_EQ(resident.pass(), Verdict::Continue);  // the first ping
  EXPECT_FALSE(fs::exists(files().page));
  host_.clock = T0 + 300100;
  host_.drive.push_back({activity("busy", T0 + 300000) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  resident.stopped();
  EXPECT_EQ(history_of(files().history),
            (std::vector<HistoryEvent>{Started{T0, std::string(VERSION), "alice"},
                                       PingSent{T0 + 60000, 1}, StretchEnded{T0, T0 + 300000, true},
                                       Stopped{T0 + 300100}}));
  std::ifstream page(files().page);
  const std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("alice"), std::string::npos);
  EXPECT_TRUE(host_.said.empty());
}

TEST_F(ResidentTest, AStopWhileTheAgentIsIdleRecordsSinceWhenItWasIdle) {
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0 + 5000) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  host_.clock = T0 + 20000;
  resident.stopped();
  EXPECT_EQ(history_of(files().history).back(), (HistoryEvent{Stopped{T0 + 20000, T0 + 5000}}));
}

// The holdout's draw decides whether a ping that fell due goes out; pacing
// goes on as though it had, so each later ping falls due when it would have
// with none held back, and the history keeps each held one with its step.
// The status and the page say that a holdout is on.
TEST_F(ResidentTest, AHeldBackPingIsNotSentYetPacingGoesOnAsThoughItWas) {
  host_.draws = {10, 80, 49, 50};  // at 50 %: held, sent, held, sent
  Resident resident = make(50);
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  // The pings of a stretch with none held back: a minute into it, then 2, 5
  // and 15 minutes after each.
  const std::uint64_t due[] = {T0 + 60000, T0 + 180000, T0 + 480000, T0 + 1380000};
  for (const std::uint64_t at : due) {
    SCOPED_TRACE(at - T0);
    EXPECT_EQ(resident.machine().next_ping_at(), at);
    host_.clock = at;
    ASSERT_EQ(resident.pass(), Verdict::Continue);
    // Both polls listen closely after a held ping as after a sent one, so
    // the two differ only in the message.
    EXPECT_EQ(resident.next_wake(), at + QUICK_POLL_MS);
  }
  EXPECT_EQ(resident.machine().next_ping_at(), T0 + 1380000 + 900000);
  EXPECT_TRUE(host_.draws.empty());
  ASSERT_EQ(host_.sends.size(), 2u);
  EXPECT_NE(host_.sends[0].back().find("idle ~3m (as of stamp@" + std::to_string(T0 + 180000)),
            std::string::npos)
      << host_.sends[0].back();
  EXPECT_NE(host_.sends[1].back().find("idle ~23m (as of stamp@" + std::to_string(T0 + 1380000)),
            std::string::npos)
      << host_.sends[1].back();

  host_.clock = T0 + 1400100;
  host_.drive.push_back({activity("busy", T0 + 1400000) + "\n", "", true});
  ASSERT_EQ(resident.live_poll(), Verdict::Continue);
  host_.relay.push_back({stamped_verb("status", "{}") + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  const std::string& status = host_.sends.back().back();
  EXPECT_TRUE(
      status.ends_with("; pings 2, 1 answered by a return to work (median 20s after the "
                       "ping); a holdout is on at 50 %: 2 pings held back at random."))
      << status;
  EXPECT_EQ(history_of(files().history),
            (std::vector<HistoryEvent>{Started{T0, std::string(VERSION), "alice"},
                                       PingHeld{T0 + 60000, 1}, PingSent{T0 + 180000, 2},
                                       PingHeld{T0 + 480000, 3}, PingSent{T0 + 1380000, 3},
                                       StretchEnded{T0, T0 + 1400000, true}}));
  // Drawn as the stretch ended.
  EXPECT_NE(testing_util::read_file(files().page)
                .find("A holdout is on: kelto holds back 50 % of the pings that fall due"),
            std::string::npos);
  EXPECT_TRUE(host_.said.empty());
}

// With no draw to be had, the ping goes out, and the resident says once why.
TEST_F(ResidentTest, APingTheHoldoutCannotDrawForIsSent) {
  host_.draws = {std::nullopt, std::nullopt};
  Resident resident = make(50);
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  for (const std::uint64_t at : {T0 + 60000, T0 + 180000}) {
    host_.clock = at;
    ASSERT_EQ(resident.pass(), Verdict::Continue);
  }
  EXPECT_EQ(host_.sends.size(), 2u);
  EXPECT_EQ(host_.said, std::vector<std::string>{"the holdout cannot draw at random on this "
                                                 "system, so a ping it cannot draw for is sent"});
  EXPECT_EQ(history_of(files().history),
            (std::vector<HistoryEvent>{Started{T0, std::string(VERSION), "alice"},
                                       PingSent{T0 + 60000, 1}, PingSent{T0 + 180000, 2}}));
}

// The page is drawn again when a wait on the owner begins, as when a stretch
// ends and no more than once a minute: the agent's `!!done!!` in an idle
// stretch, or an owner's pause while busy once the idle stretch begins. A
// second `!!done!!` in the same wait begins none.
TEST_F(ResidentTest, ThePageIsDrawnAgainWhenAWaitOnTheOwnerBegins) {
  Resident resident = make();
  const auto step = [&](std::uint64_t after_ms, std::deque<HostRun>& queue, std::string line) {
    host_.clock = T0 + after_ms;
    queue.push_back({line + "\n", "", true});
    EXPECT_EQ(&queue == &host_.drive ? resident.live_poll() : resident.relay_poll(),
              Verdict::Continue);
    EXPECT_EQ(resident.pass(), Verdict::Continue);  // tends the history
  };
  const auto drawn = [&] {
    const bool there = fs::exists(files().page);
    fs::remove(files().page);
    return there;
  };
  step(0, host_.drive, activity("idle", T0));
  EXPECT_FALSE(drawn());
  step(10000, host_.relay, agent_output("blocked on a human !!done!!"));
  EXPECT_TRUE(drawn()) << "as the wait began";
  step(70000, host_.relay, agent_output("still blocked !!done!!"));
  EXPECT_FALSE(drawn()) << "the same wait";
  step(80000, host_.drive, activity("busy", T0 + 80000));
  EXPECT_TRUE(drawn()) << "as the stretch ended";
  step(90000, host_.relay, stamped_verb("pause", "{}"));
  EXPECT_FALSE(drawn()) << "busy: the wait has not begun";
  step(100000, host_.drive, activity("idle", T0 + 100000));
  EXPECT_FALSE(drawn()) << "within a minute of the last draw";
  host_.clock = T0 + 140000;
  EXPECT_EQ(resident.pass(), Verdict::Continue);
  EXPECT_TRUE(drawn()) << "a minute after the last draw";
  EXPECT_TRUE(host_.said.empty());
}

TEST_F(ResidentTest, AHistoryThatCannotBeWrittenLeavesPacingAndSavingAlone) {
  // A file where the history's folder would be.
  std::ofstream(dir_ / "history") << "in the way";
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  host_.clock = T0 + 60000;
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  ASSERT_EQ(host_.sends.size(), 1u);  // the ping
  host_.clock = T0 + 300100;
  host_.drive.push_back({activity("busy", T0 + 300000) + "\n", "", true});
  ASSERT_EQ(resident.pass(), Verdict::Continue);
  host_.clock = T0 + 301200;
  host_.relay.push_back({agent_output("!!classify=brd001-0:ci_run!!") + "\n", "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  EXPECT_EQ(load(state_file_).registry.at("ci_run").count, 1u);
  ASSERT_GE(host_.said.size(), 1u);
  EXPECT_TRUE(host_.said[0].starts_with("the history cannot be written")) << host_.said[0];
  // Said once, however many events wait; the page, drawn from no history,
  // is said once too.
  EXPECT_EQ(std::count_if(host_.said.begin(), host_.said.end(),
                          [](const std::string& s) { return s.starts_with("the history"); }),
            1);
  EXPECT_EQ(resident.owed().saves.failures, 0u);
}

// Kept, then told: when an answer to the owner's classify or retire
// begins to go out, the change it tells of is on disk already, in the
// state file and in the history, so that a kill while a slow host takes
// the answer loses nothing the owner was told.
TEST_F(ResidentTest, AChangeIsOnDiskBeforeTheAnswerThatTellsOfItIsSent) {
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.live_poll(), Verdict::Continue);
  host_.drive.push_back({activity("busy", T0 + 300000) + "\n", "", true});
  host_.clock = T0 + 300100;
  ASSERT_EQ(resident.live_poll(), Verdict::Continue);  // sends the stretch report

  struct Seen {
    std::string answer;
    bool ci_run_saved = false;
    bool folded = false;
  };
  std::vector<Seen> seen;
  host_.sending = [&](const Args& args) {
    const OwnerState on_disk = load(state_file_);
    bool folded = false;
    (void)read_events(files().history, [&](const HistoryEvent& event) {
      folded = folded || std::holds_alternative<Folded>(event);
    });
    seen.push_back({args.back(), on_disk.registry.contains("ci_run"), folded});
  };
  host_.clock = T0 + 301000;
  host_.relay.push_back(
      {stamped_verb(
           "classify",
           R"({&quot;id&quot;:&quot;brd001-0&quot;,&quot;name&quot;:&quot;ci_run&quot;})") +
           "\n",
       "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].answer.find("classified `brd001-0` as ci_run"), std::string::npos)
      << seen[0].answer;
  EXPECT_TRUE(seen[0].ci_run_saved) << "the class reached the disk after the answer";
  EXPECT_TRUE(seen[0].folded) << "the fold reached the history after the answer";

  host_.sending = [&](const Args& args) {
    seen.push_back({args.back(), load(state_file_).registry.contains("ci_run"), false});
  };
  host_.relay.push_back(
      {stamped_verb("retire", R"({&quot;names&quot;:&quot;ci_run&quot;})") + "\n", "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1].answer.find("retired ci_run"), std::string::npos) << seen[1].answer;
  EXPECT_FALSE(seen[1].ci_run_saved) << "the retire reached the disk after the answer";
}

TEST_F(ResidentTest, ABatchOfClassifiesIsSavedOnce) {
  Resident resident = make();
  host_.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.live_poll(), Verdict::Continue);
  host_.drive.push_back({activity("busy", T0 + 300000) + "\n", "", true});
  host_.clock = T0 + 300100;
  ASSERT_EQ(resident.live_poll(), Verdict::Continue);

  host_.relay.push_back(
      {stamped_verb(
           "classify",
           R"({&quot;id&quot;:&quot;brd001-0&quot;,&quot;name&quot;:&quot;ci_run&quot;})") +
           "\n" + stamped_verb("retire", R"({&quot;names&quot;:&quot;ci_run&quot;})") + "\n",
       "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  EXPECT_EQ(resident.owed().saves.tries, 1u);
  EXPECT_TRUE(load(state_file_).registry.empty());
}

// The loop on the hand-moved clock: each pass at the instant it asked to
// wake, until the clock passes T0 + horizon_ms.
void run_loop(Resident& resident, FakeHost& host, std::uint64_t horizon_ms) {
  for (int passes = 0; host.clock <= T0 + horizon_ms; ++passes) {
    ASSERT_LT(passes, 1000) << "the loop spins";
    ASSERT_EQ(resident.pass(), Verdict::Continue);
    const std::uint64_t wake = resident.next_wake();
    ASSERT_GT(wake, host.clock) << "the loop spins";
    host.clock = wake;
  }
}

// A classify measured on a five-minute stretch, relayed at T0 + 301 s.
void classify_ci_run(Resident& resident, FakeHost& host) {
  host.drive.push_back({activity("idle", T0) + "\n", "", true});
  ASSERT_EQ(resident.live_poll(), Verdict::Continue);
  host.clock = T0 + 300100;
  host.drive.push_back({activity("busy", T0 + 300000) + "\n", "", true});
  ASSERT_EQ(resident.live_poll(), Verdict::Continue);
  host.clock = T0 + 301000;
  host.relay.push_back({agent_output("!!classify=brd001-0:ci_run!!") + "\n", "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
}

// The state folder cannot be made while a plain file holds its name.
void block_state_folder(const fs::path& state_file) {
  std::ofstream(state_file.parent_path()) << "x";
}

TEST_F(ResidentTest, AFailedSaveIsTriedAgainSpacedOutUntilItWorks) {
  Resident resident = make();
  block_state_folder(state_file_);
  classify_ci_run(resident, host_);
  // Tried at once, then 1, 2, 4, 8, 16 and 30 s after each failed try.
  run_loop(resident, host_, 422000);
  const std::string head =
      "state dir create failed under " + path_text(state_file_.parent_path()) + ": ";
  ASSERT_EQ(host_.said.size(), 1u) << "said once, not at every try";
  EXPECT_EQ(host_.said[0].rfind(head, 0), 0u) << host_.said[0];
  EXPECT_EQ(host_.said[0].find('\n'), std::string::npos) << host_.said[0];
  EXPECT_EQ(resident.owed().saves.tries, 9u);  // at 301, 302, 304, 308, 316, 332, 362, 392, 422 s
  EXPECT_EQ(resident.owed().saves.failures, 9u);

  host_.relay.push_back({stamped_verb("status", "{}") + "\n", "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  const std::string status = host_.sends.back().back();
  EXPECT_NE(status.find("; state saves 9, 9 failed (last at stamp@" + std::to_string(T0 + 422000) +
                        ": state dir create failed under "),
            std::string::npos)
      << status;
  EXPECT_NE(
      status.find("), 1 change unsaved since stamp@" + std::to_string(T0 + 301000) + "; pings 0."),
      std::string::npos)
      << status;

  // The fault passes: the next try writes the change, with no new change.
  fs::remove(state_file_.parent_path());
  host_.said.clear();
  run_loop(resident, host_, 452000);
  EXPECT_EQ(host_.said, std::vector<std::string>{"state saved again, after failing since stamp@" +
                                                 std::to_string(T0 + 301000)});
  EXPECT_EQ(load(state_file_).registry.at("ci_run").count, 1u);
  EXPECT_EQ(resident.owed().saves.tries, 10u);
  EXPECT_FALSE(resident.owed().retry_at());
  host_.relay.push_back({stamped_verb("status", "{}") + "\n", "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  EXPECT_EQ(host_.sends.back().back().find("unsaved"), std::string::npos);
}

// Lifts stop_appends_short when the test ends, however it ends.
struct ShortAppends {
  explicit ShortAppends(std::size_t bytes) { stop_appends_short(bytes); }
  ~ShortAppends() { stop_appends_short(std::nullopt); }
  ShortAppends(const ShortAppends&) = delete;
  ShortAppends& operator=(const ShortAppends&) = delete;
};

// A history on a disk that fills in the middle of each line: the events
// wait in memory, the status names the failure, and once there is room
// again each lands once, in order, whole: none lost, none twice.
TEST_F(ResidentTest, AHistoryWhoseWritesStopShortLosesNoEventAndWritesNoneTwice) {
  Resident resident = make();
  // Each line stops just before its line feed: left in the file, it would
  // read as whole, and its retry would add it again.
  std::optional<ShortAppends> full;
  full.emplace(1);
  classify_ci_run(resident, host_);
  host_.relay.push_back({stamped_verb("status", "{}") + "\n", "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  const std::string status = host_.sends.back().back();
  // The start went whole; the stretch's end failed, and the classify
  // waits behind it untried.
  EXPECT_NE(status.find("; history writes 2, 1 failed (last at stamp@" +
                        std::to_string(T0 + 300100) + ": history append failed: write "),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("), 2 events unwritten since stamp@" + std::to_string(T0 + 300100) +
                        "; pings 0."),
            std::string::npos)
      << status;
  ASSERT_GE(host_.said.size(), 1u);
  EXPECT_TRUE(host_.said[0].starts_with("the history cannot be written")) << host_.said[0];

  full.reset();
  run_loop(resident, host_, 330000);
  resident.stopped();
  EXPECT_EQ(
      history_of(files().history),
      (std::vector<HistoryEvent>{
          Started{T0, std::string(VERSION), "alice"}, StretchEnded{T0, T0 + 300000, true},
          Folded{T0 + 301000, "ci_run", 300, T0 + 300000, FiledBy::Agent}, Stopped{host_.clock}}))
      << testing_util::read_file(files().history);
  EXPECT_EQ(host_.said.back().rfind("the history is written again, after failing since stamp@", 0),
            0u)
      << host_.said.back();
}

// A stop with events the history could not write tries them once more,
// and says in one line how many the history misses.
TEST_F(ResidentTest, AStopWithEventsUnwrittenSaysHowManyTheHistoryMisses) {
  Resident resident = make();
  const ShortAppends full(std::numeric_limits<std::size_t>::max());
  classify_ci_run(resident, host_);
  host_.said.clear();
  resident.stopped();
  ASSERT_EQ(host_.said.size(), 1u) << "no line more than one";
  EXPECT_EQ(host_.said[0].rfind("exiting with 3 events missing from the history: history append "
                                "failed: write ",
                                0),
            0u)
      << host_.said[0];
}

// A page whose folder cannot be made is owed: drawn again on the spaced
// schedule of a failed save until one works, with no further stretch;
// a draw that fails leaves no temporary file.
TEST_F(ResidentTest, APageThatCouldNotBeDrawnIsDrawnOnceItCanWithNoFurtherStretch) {
  const fs::path report = files().page.parent_path();
  std::ofstream(report) << "in the way";
  Resident resident = make();
  classify_ci_run(resident, host_);
  run_loop(resident, host_, 320000);
  EXPECT_FALSE(fs::exists(files().page));
  // The loop draws first at 301 s, then at 302, 304, 308 and 316 s.
  EXPECT_EQ(resident.history().draws().failures, 5u);
  ASSERT_EQ(host_.said.size(), 1u);
  EXPECT_EQ(host_.said[0].rfind("the page cannot be written: page folder create failed under ", 0),
            0u)
      << host_.said[0];

  // A page the rename cannot replace: drawn whole, then refused.
  fs::remove(report);
  fs::create_directories(files().page / "taken");
  run_loop(resident, host_, 340000);
  EXPECT_EQ(resident.history().draws().failures, 6u);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(report)) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{files().page}) << "a temporary file left";

  fs::remove_all(files().page);
  run_loop(resident, host_, 400000);
  EXPECT_TRUE(fs::exists(files().page));
  EXPECT_EQ(resident.history().draws().failures, 6u);
  EXPECT_EQ(host_.said.back(),
            "the page is written again, after failing since stamp@" + std::to_string(T0 + 301000));
  EXPECT_FALSE(resident.history().draw_owed());
  std::ifstream page(files().page);
  const std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("ci_run"), std::string::npos);
}

// A change made while a save is owed joins it; a stop tries once more and
// says what is lost when that fails too.
TEST_F(ResidentTest, AChangeJoinsTheOwedSaveAndAStopTriesItOnceMore) {
  Resident resident = make();
  block_state_folder(state_file_);
  classify_ci_run(resident, host_);
  host_.relay.push_back(
      {stamped_verb("retire", R"({&quot;names&quot;:&quot;ci_run&quot;})") + "\n", "", true});
  host_.relay.push_back({stamped_verb("status", "{}") + "\n", "", true});
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  ASSERT_EQ(resident.relay_poll(), Verdict::Continue);
  EXPECT_NE(host_.sends.back().back().find(", 2 changes unsaved since"), std::string::npos)
      << host_.sends.back().back();
  resident.save_owed();
  ASSERT_EQ(host_.said.size(), 2u);  // when saves began failing, and at exit
  EXPECT_EQ(host_.said[1].rfind("exiting with 2 changes to the owner state unsaved: "
                                "state dir create failed under ",
                                0),
            0u)
      << host_.said[1];
  EXPECT_EQ(resident.owed().saves.tries, 3u);

  fs::remove(state_file_.parent_path());
  host_.said.clear();
  resident.save_owed();
  resident.save_owed();  // nothing owed any more
  EXPECT_EQ(host_.said, std::vector<std::string>{"state saved again, after failing since stamp@" +
                                                 std::to_string(T0 + 301000)});
  EXPECT_EQ(resident.owed().saves.tries, 4u);
  ASSERT_TRUE(fs::exists(state_file_));
  EXPECT_TRUE(load(state_file_).registry.empty());
}

TEST_F(ResidentTest, EachPollWidensWhileIdleAndSnapsBackWhenSomethingHappens) {
  const HostRun nothing{"", "", true};
  const HostRun failed{"", "error: daemon unreachable", false};
  const HostRun busy_edge{activity("busy", T0 - 5000) + "\n", "", true};
  using Times = std::vector<std::uint64_t>;
  struct Case {
    const char* name;
    PollRest rest;
    std::vector<HostRun> drive;  // the answers to successive drive-polls
    std::vector<HostRun> relay;  // and to successive relay polls
    std::uint64_t horizon_ms;
    Times drive_at;  // when each drive-poll ran, ms after T0
    Times relay_at;
    std::size_t sends = 0;
  };
  const Case cases[] = {
      {"at rest: doubling up to 12 s and 4.5 s",
       {},
       {busy_edge},
       {},
       60000,
       {0, 1000, 3000, 7000, 15000, 27000, 39000, 51000},
       {0, 2000, 6000, 10500, 15000, 19500, 24000, 28500, 33000, 37500, 42000, 46500, 51000, 55500,
        60000}},
      {"failed runs bring nothing and never spin",
       {},
       {busy_edge, failed, failed, failed, failed, failed},
       {failed, failed, failed, failed},
       30000,
       {0, 1000, 3000, 7000, 15000, 27000},
       {0, 2000, 6000, 10500, 15000, 19500, 24000, 28500}},
      {"an edge makes the live poll quick again",
       {},
       {busy_edge, nothing, nothing, nothing, {activity("idle", T0 + 14000) + "\n", "", true}},
       {},
       25000,
       {0, 1000, 3000, 7000, 15000, 16000, 18000, 22000},
       {0, 2000, 6000, 10500, 15000, 19500, 24000}},
      {"a relayed frame makes the relay poll quick again",
       {},
       {busy_edge},
       {nothing, nothing, {agent_output("still at it") + "\n", "", true}},
       15000,
       {0, 1000, 3000, 7000, 15000},
       {0, 2000, 6000, 7000, 9000, 13000}},
      {"a frame that fails its stamp counts too",
       {},
       {busy_edge},
       {nothing,
        {R"(00 <EVENT type="io" kind="AGENT_OUTPUT">x</EVENT>)"
         "\n",
         "", true}},
       6000,
       {0, 1000, 3000},
       {0, 2000, 3000, 5000}},
      {"an answer to the owner makes both quick",
       {},
       {busy_edge},
       {nothing, nothing, {stamped_verb("status", "{}") + "\n", "", true}},
       15000,
       {0, 1000, 3000, 7000, 9000, 13000},
       {0, 2000, 6000, 7000, 9000, 13000},
       1},
      {"a due ping polls both first, then both turn quick",
       {},
       {{activity("idle", T0 - 50000) + "\n", "", true}},
       {},
       13000,
       {0, 1000, 3000, 7000, 10000, 11000, 13000},
       {0, 2000, 6000, 10000, 11000, 13000},
       1},
      {"a rest of one second polls every second",
       {1000, 1000},
       {busy_edge},
       {},
       5000,
       {0, 1000, 2000, 3000, 4000, 5000},
       {0, 1000, 2000, 3000, 4000, 5000}},
      {"a rest override caps both",
       {3000, 3000},
       {busy_edge},
       {},
       12000,
       {0, 1000, 3000, 6000, 9000, 12000},
       {0, 2000, 5000, 8000, 11000}},
      {"a rest above the defaults widens both",
       {30000, 30000},
       {busy_edge},
       {},
       70000,
       {0, 1000, 3000, 7000, 15000, 31000, 61000},
       {0, 2000, 6000, 14000, 30000, 60000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.drive.assign(c.drive.begin(), c.drive.end());
    host.relay.assign(c.relay.begin(), c.relay.end());
    Resident resident(TOKEN, BoundIdentity{"alice", "KELTO-0"}, files(), host.ports(), c.rest);
    run_loop(resident, host, c.horizon_ms);
    EXPECT_EQ(host.ran_at["drive"], c.drive_at);
    EXPECT_EQ(host.ran_at["relay"], c.relay_at);
    EXPECT_EQ(host.sends.size(), c.sends);
  }
}

// The first two minutes let both gaps reach their caps. In the last one the drive-poll runs 5
// times, from 123000 to 171000, and the relay 13 times, from 123000 to 177000, which makes 18.
TEST_F(ResidentTest, AtRestTheHostRunsAtMostTwentyTimesAMinute) {
  Resident resident = make();
  host_.drive.push_back({activity("busy", T0) + "\n", "", true});
  run_loop(resident, host_, 180000);
  const auto in_last_minute = [](const std::vector<std::uint64_t>& times) {
    return std::count_if(times.begin(), times.end(),
                         [](std::uint64_t at) { return at > 120000 && at <= 180000; });
  };
  EXPECT_LE(in_last_minute(host_.ran_at["drive"]) + in_last_minute(host_.ran_at["relay"]), 20);
}

// An override must be plain digits from 1000 to 60000, both ends included, and then sets both
// caps. A sign, a space, a unit or a number too large for 64 bits keeps the defaults and sets the
// flag, which stays false when no override was given.
TEST(ChoosePollRest, OverrideSetsBothOrIsIgnoredWhenInvalid) {
  struct Case {
    std::optional<std::string_view> text;
    RestChoice want;
  };
  const Case cases[] = {
      {std::nullopt, {{12000, 4500}, false}},
      {"1000", {{1000, 1000}, false}},
      {"6000", {{6000, 6000}, false}},
      {"30000", {{30000, 30000}, false}},
      {"60000", {{60000, 60000}, false}},
      {"999", {{12000, 4500}, true}},
      {"60001", {{12000, 4500}, true}},
      {"", {{12000, 4500}, true}},
      {"+2000", {{12000, 4500}, true}},
      {"2000ms", {{12000, 4500}, true}},
      {" 2000", {{12000, 4500}, true}},
      {"-1", {{12000, 4500}, true}},
      {"99999999999999999999999", {{12000, 4500}, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(unset)"));
    EXPECT_EQ(choose_poll_rest(c.text), c.want);
  }
}

}  // namespace
}  // namespace kelto

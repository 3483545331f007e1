// End-to-end: the real kelto-shell binary against the simulated host.
// Idle time is back-dated on the host (`agent idle --ago`) instead of waited.

#include <fstream>

#include "../file_text.hpp"
#include "harness.hpp"
#include "version.hpp"

namespace kelto::e2e {
namespace {

using namespace std::chrono_literals;

class Resident : public Host {};

json flags_of(const json& msg) { return msg.value("flags", json::array()); }

// A declared wait, end to end: ping, wait code, stretch report with the
// checkpoint, classify by code, and the class in the saved state.
TEST_F(Resident, WaitDeclaredByTheAgentIsReportedAndClassified) {
  start_resident();
  bound();

  ASSERT_EQ(sim({"agent", "idle", "--ago", "90s"}).status, 0);
  const json ping = message("idle ~");
  EXPECT_EQ(ping.value("from", ""), "KELTO-0");
  EXPECT_EQ(flags_of(ping), json::array({"idle-only", "ephemeral"}));
  EXPECT_TRUE(contains(ping, "⟳ **kelto** — idle ~1m (as of ")) << ping;

  ASSERT_EQ(sim({"agent", "say", "waiting !!wait=30!! on a peer"}).status, 0);
  drained();
  // A status asked after the code was taken comes in a later relay poll, at
  // least a second on: once its answer shows checkpoint :1, that checkpoint
  // measures a whole second.
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  ASSERT_TRUE(held("checkpoints :0..:1"));
  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  const json report = message("stretch board");
  EXPECT_EQ(report.value("from", ""), "KELTO-0");
  EXPECT_EQ(flags_of(report), json::array({"active-only"}));
  EXPECT_TRUE(contains(report, "after ~1m")) << report;  // measured from the back-dated since
  EXPECT_TRUE(contains(report, "\n:1 ~")) << report;
  EXPECT_TRUE(contains(report, "\n:0 ~")) << report;
  EXPECT_FALSE(contains(report, ":1 ~0s")) << report;
  const std::string id = board_id(report.value("body", ""));
  ASSERT_EQ(id.size(), 6u) << report;

  ASSERT_EQ(sim({"agent", "say", "that was a review: !!classify=" + id + "-1:peer_wait!!"}).status,
            0);
  drained();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json answer = message("status");
  EXPECT_TRUE(contains(answer, " 1 class in the registry.")) << answer;
  EXPECT_FALSE(contains(answer, "`" + id + "`")) << "a classify starts a fresh board: " << answer;

  std::ifstream in(state_file());
  const json state = json::parse(in, nullptr, false);
  ASSERT_TRUE(state.is_object()) << "no state file at " << state_file();
  EXPECT_EQ(state.dump().find("peer_wait") != std::string::npos, true) << state;
}

// A cut output whose code lies past the cut is read from the digest.
TEST_F(Resident, TruncatedOutputIsFollowedIntoTheDigest) {
  start_resident();
  bound();
  ASSERT_EQ(sim({"agent", "idle", "--ago", "90s"}).status, 0);
  message("idle ~");
  ASSERT_EQ(sim({"agent", "say", "--truncate", "12",
                 "a long answer, cut by the host before the code !!wait=30!! arrives"})
                .status,
            0);
  drained();
  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  const json report = message("stretch board");
  EXPECT_TRUE(contains(report, "\n:1 ~")) << "the wait marked no checkpoint: " << report;
}

TEST_F(Resident, StateFileSurvivesARestart) {
  start_resident();
  bound();
  classify_first_stretch("ci_run");
  ASSERT_FALSE(HasFatalFailure());
  drained();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  EXPECT_TRUE(contains(message("status"), " 1 class in the registry."));

  EXPECT_EQ(stop_resident(), 0) << "SIGTERM ends the resident cleanly";
  ASSERT_TRUE(fs::exists(state_file()));
  std::ifstream in(state_file());
  const json state = json::parse(in, nullptr, false);
  EXPECT_NE(state.dump().find("ci_run"), std::string::npos) << state;

  start_resident();
  bound();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json answer = message("status");
  EXPECT_TRUE(contains(answer, " 1 class in the registry.")) << answer;
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "retire", "ci_run"}).status, 0);
  const json retired = message("retired");
  EXPECT_TRUE(contains(retired, "⟳ **kelto** retired ci_run (~")) << retired;
  EXPECT_TRUE(contains(retired, " ×1)")) << retired;
}

// A dead link ends the resident, whether the host prints its refusal on
// standard output with status 0 or on standard error with a failing status:
// while it runs (the polls are refused) and at start-up (the bind is).
TEST_F(Resident, DeadLinkEndsTheProcessInEitherRefusalStyle) {
  for (const std::string style : {"stdout", "stderr"}) {
    SCOPED_TRACE(style);
    ASSERT_EQ(sim({"start", "--owner", "ada"}).status, 0);
    token = trimmed(sim({"token"}).out);
    ASSERT_EQ(sim({"refusals", style}).status, 0);
    start_resident();
    bound();
    ASSERT_EQ(sim({"shell", "teardown", "KELTO-0"}).status, 0);
    auto status = wait_exit(10s);
    ASSERT_TRUE(status.has_value()) << "kelto-shell kept running on a dead link";
    EXPECT_NE(*status, 0);

    start_resident();  // under the same, now dead, token
    status = wait_exit(10s);
    ASSERT_TRUE(status.has_value()) << "kelto-shell kept binding with a dead link";
    EXPECT_NE(*status, 0);
  }
}

// A stop that lands while a send is in flight lets the send finish: the
// host takes the answer, the resident ends cleanly, and its output says
// nothing of a failed send.
TEST_F(Resident, AStopLetsASendInFlightFinish) {
  start_resident();
  bound();
  // The next send takes half a second; once it has taken the fault it runs.
  ASSERT_EQ(sim({"fault", "hang", "--on", "send", "--runs", "1", "--for", "500ms"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  ASSERT_TRUE(faults_taken()) << "no send answers the status";
  ASSERT_EQ(::kill(resident, SIGTERM), 0);
  EXPECT_EQ(wait_exit(10s), 0);
  EXPECT_TRUE(contains(message("status —"), "endpoint busy"));
  EXPECT_EQ(said("a send to the owner"), 0u) << shell_log();
}

TEST_F(Resident, SpawnedAndTornDownByTheHost) {
  ASSERT_EQ(sim({"shell", "spawn", "KELTO"}).status, 0);
  bound();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  EXPECT_TRUE(contains(message("status"), "endpoint busy"));
  ASSERT_EQ(sim({"shell", "teardown", "KELTO-0"}).status, 0);
  EXPECT_NE(sim({"status"}).out.find("not spawned here"), std::string::npos);
}

// A teardown that comes while a send is in flight lets the send land: the
// host takes it while the instance winds down, and the instance ends on the
// stop request rather than cutting its send short.
TEST_F(Resident, ATeardownLetsASendInFlightLand) {
  ASSERT_EQ(sim({"shell", "spawn", "KELTO"}).status, 0);
  bound();
  // The next send takes a second; once it has taken the fault it runs, and
  // the teardown comes while it does.
  ASSERT_EQ(sim({"fault", "hang", "--on", "send", "--runs", "1", "--for", "1s"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  ASSERT_TRUE(faults_taken()) << "no send answers the status";
  const Ran torn = sim({"shell", "teardown", "KELTO-0"});
  EXPECT_EQ(torn.out, "KELTO-0 torn down; its link token is dead\n");
  EXPECT_TRUE(contains(message("status —"), "endpoint busy"));
  // The teardown returns once the instance has ended: its log is whole.
  const std::string log = testing_util::read_file(dir / "state" / "kelto" / "log" / "ada.log");
  EXPECT_NE(log.find("kelto-shell: stopped on request\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("cut short"), std::string::npos) << log;
}

// Only frames stamped under this instance's token are read, and only they
// earn an answer: foreign, corrupt and unstamped lines leave no trace.
TEST_F(Resident, BadAndForeignStampedLinesAreIgnored) {
  start_resident();
  bound();
  const std::string status = R"(<EVENT type="shell_command" from="ada" op="status">{}</EVENT>)";
  const std::string notify = R"(<EVENT type="shell_command" from="ada" op="notify">{}</EVENT>)";
  const std::string clear = R"(<EVENT type="boundary" from="ada" kind="clear" seq="9"></EVENT>)";
  struct Line {
    std::string stamp;
    std::string text;
  };
  const Line junk[] = {
      {"foreign", status},
      {"garbled", status},
      {"none", status},
      {"foreign", notify},
      {"garbled", notify},
      {"foreign", clear},
      {"none", clear},
      {"none", "garbage"},
      {"none", ""},
      {"ok", R"(<EVENT-PART seq="1/2" id="a">x</EVENT-PART>)"},
      {"ok", R"(<EVENT type="shell_text" from="ada">hi</EVENT>)"},
  };
  for (const auto& j : junk) ASSERT_EQ(sim({"inject", "--stamp", j.stamp, j.text}).status, 0);
  ASSERT_EQ(sim({"inject", "--stamp", "ok", notify}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  drained();

  const json refusal = message("refused");
  EXPECT_EQ(refusal.value("body", ""), "⟳ **kelto** refused notify: unknown op");
  message("status —");
  ASSERT_EQ(sim({"fault", "garbage"}).status, 0);  // junk around every host answer
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  message("status —");
  ASSERT_EQ(sim({"fault", "none"}).status, 0);

  int answers = 0;
  for (const auto& m : inbox(true)) {
    SCOPED_TRACE(m.dump());
    EXPECT_EQ(m.value("kind", ""), "message");
    EXPECT_FALSE(contains(m, "kelto v")) << "no education without a valid boundary";
    answers += contains(m, "status —") || contains(m, "refused");
  }
  EXPECT_EQ(answers, 3);
  EXPECT_EQ(wait_exit(0ms), std::nullopt) << "the resident is still running";
}

// The status verb reads the live machine; an answer to an idle agent is held
// by the host until the agent is back at work.
TEST_F(Resident, StatusAnswersWithMachineBoardAndRegistry) {
  start_resident();
  bound();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json fresh = message("status");
  EXPECT_EQ(fresh.value("from", ""), "KELTO-0");
  EXPECT_TRUE(contains(fresh,
                       "⟳ **kelto** status — latch raised; endpoint busy; timer off; "
                       "backoff step 0 of 3 (re-arms at 60s)."))
      << fresh;
  EXPECT_TRUE(contains(fresh, "; no resume reported yet.")) << fresh;
  EXPECT_TRUE(contains(fresh, " 0 classes in the registry.")) << fresh;

  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "delay", "5"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  EXPECT_TRUE(contains(message("status"), "a delay of 5m is held for the next idle edge"));

  ASSERT_EQ(sim({"agent", "idle", "--ago", "20s"}).status, 0);
  ASSERT_EQ(sim({"agent", "say", "blocked on ada !!done!!"}).status, 0);
  drained();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  ASSERT_TRUE(held("latch lowered (paused)"));  // answered after the drain, held while idle
  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  const json paused = message("status");
  EXPECT_TRUE(contains(paused, "latch lowered (paused); endpoint idle, idle ~")) << paused;
  EXPECT_TRUE(contains(paused, "timer off")) << paused;
}

// Without the one-second override the polls drift apart while nothing
// happens, yet an owner's verb is still answered within a few seconds.
TEST_F(Resident, AtRestAVerbIsStillAnsweredWithinSeconds) {
  ::unsetenv("KELTO_POLL_REST_MS");
  start_resident();
  bound();
  // Three relay polls that bring nothing widen its interval to 2 s, 4 s and
  // then the 4.5 s rest. Counting them as failing runs changes nothing: a
  // failed run brings nothing either.
  ASSERT_EQ(sim({"fault", "fail", "--on", "poll", "--runs", "3"}).status, 0);
  drained();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  // Timed on the host's clock, from once the verb is queued to the send of
  // its answer: the test's own runs of hox-sim, slow on a loaded machine,
  // are no part of what the resident takes.
  const auto queued_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const json answer = message("status");
  ASSERT_TRUE(contains(answer, "⟳ **kelto** status — ")) << answer;
  // The relay poll rests 4.5 s apart; the rest is room for the poll's and
  // the send's own runs, each a start of hox-sim that takes up to 2 s in a
  // sanitized build on a loaded machine.
  EXPECT_LT(answer.value("ts", std::int64_t{0}) - queued_ms, 10000) << answer;
}

TEST_F(Resident, ContextResetsInOneBatchEducateOnce) {
  start_resident();
  bound();
  ASSERT_EQ(sim({"fault", "fail"}).status, 0);  // hold the relay back for a moment
  ASSERT_EQ(sim({"agent", "reset", "--kind", "clear"}).status, 0);
  ASSERT_EQ(sim({"agent", "reset", "--kind", "compact"}).status, 0);
  ASSERT_EQ(sim({"fault", "none"}).status, 0);
  std::string stamp = "kelto v";
  stamp += VERSION;
  const json lesson = message(stamp);
  EXPECT_EQ(lesson.value("from", ""), "KELTO-0");
  EXPECT_EQ(flags_of(lesson), json::array({"active-only"}));
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const auto after = until("status —");
  ASSERT_FALSE(after.empty());
  for (std::size_t i = 0; i + 1 < after.size(); ++i) {
    EXPECT_FALSE(contains(after[i], stamp)) << "a second education: " << after[i];
  }
}

// Answers that repeat the owner's input stay small enough for the one
// argument a message is sent in, however large the input was.
TEST_F(Resident, HugeInputsAreStillAnswered) {
  start_resident();
  bound();

  // Listing all 6000 names would take some 170 KB.
  std::vector<std::string> retire{"shell", "cmd", "KELTO-0", "retire"};
  for (int i = 0; i < 6000; ++i) retire.push_back("ghost_" + std::to_string(100000 + i));
  ASSERT_EQ(sim(retire).status, 0);
  const json refused = message("no class named ghost_100000");
  EXPECT_TRUE(contains(refused, "; and 5980 more names with no class")) << refused;
  EXPECT_LT(refused.value("body", "").size(), 1000u);

  // An op of 140,001 characters. No single argument of the sim may be that
  // long either, so the line goes in two halves that it joins with a space.
  const std::string half(70000, 'x');
  ASSERT_EQ(sim({"inject", "--stamp", "ok", R"(<EVENT type="shell_command" from="ada" op=")" + half,
                 half + R"(">{}</EVENT>)"})
                .status,
            0);
  const json unknown = message("unknown op");
  EXPECT_EQ(unknown.value("body", ""),
            "⟳ **kelto** refused " + std::string(64, 'x') + "…: unknown op");
}

}  // namespace
}  // namespace kelto::e2e

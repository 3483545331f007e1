// End-to-end: the resident against a host that misbehaves for a few runs.
// After each fault has run out, the resident still paces (an idle agent is
// pinged, a status verb is answered), has left no zombie child behind, and
// has stayed within bounded memory.

#include "harness.hpp"

namespace kelto::e2e {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// Far above what the resident needs, far below what keeping a flood would take.
constexpr std::uint64_t PEAK_LIMIT_KIB = 64 * 1024;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's shadow memory and its quarantine of freed blocks add to
// the peak; the bound is about the program, so it grows by as much.
constexpr std::uint64_t SANITIZER_SLACK = 2;
#else
constexpr std::uint64_t SANITIZER_SLACK = 1;
#endif

class HostFaults : public Host {
 protected:
  // Sets the fault and waits until the resident has run it out.
  void run_out(Words fault) {
    fault.insert(fault.begin(), "fault");
    ASSERT_EQ(sim(fault).status, 0);
    const Ran waited = sim({"wait", "--timeout", "40s"});
    ASSERT_EQ(waited.status, 0) << waited.err;
  }

  void expect_still_pacing(std::uint64_t peak_limit_kib) {
    ASSERT_EQ(wait_exit(std::chrono::milliseconds(0)), std::nullopt) << "the resident died";
    ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
    // A run cut short by the host timeout (10 s) may still be under way.
    EXPECT_TRUE(contains(message("status —", "25s"), "endpoint busy"));
    ASSERT_EQ(sim({"agent", "idle", "--ago", "90s"}).status, 0);
    EXPECT_TRUE(contains(message("idle ~", "25s"), "⟳ **kelto** — idle ~1m"));
    EXPECT_EQ(lasting_zombies(resident), std::vector<pid_t>{});
    const auto peak = peak_rss_kib(resident);
    ASSERT_TRUE(peak.has_value());
    EXPECT_LT(*peak, peak_limit_kib * SANITIZER_SLACK) << "peak resident set in KiB";
  }
};

struct Fault {
  std::string name;
  Words fault;  // the words after `hox-sim fault`
};

void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }

const Fault FAULTS[] = {
    {"FailingExitWithMessage",
     {"fail", "--on", "poll", "--runs", "3", "--message", "error: daemon restarting", "--status",
      "4"}},
    {"EveryCommandFails", {"fail", "--runs", "6"}},
    {"GarbageLines", {"garbage", "--runs", "4"}},
    {"HangingDrivePoll", {"hang", "--on", "drive-poll", "--runs", "1", "--for", "30s"}},
    {"HangingRelayPoll", {"hang", "--on", "poll", "--runs", "1", "--for", "30s"}},
    {"FloodOnStandardOutput", {"flood", "--on", "poll", "--runs", "2", "--mb", "8"}},
    {"FloodOnStandardError",
     {"flood", "--on", "drive-poll", "--runs", "2", "--mb", "8", "--stream", "err"}},
    {"InvalidUtf8AndNul", {"binary", "--runs", "4"}},
    {"InvalidUtf8AndNulOnStandardError", {"binary", "--runs", "2", "--stream", "err"}},
    {"GrandchildHoldsThePipesAWhile",
     {"orphan", "--on", "drive-poll", "--runs", "2", "--hold", "3s"}},
};

class Faults : public HostFaults, public ::testing::WithParamInterface<Fault> {};

TEST_P(Faults, ResidentKeepsPacing) {
  start_resident();
  bound();
  run_out(GetParam().fault);
  expect_still_pacing(PEAK_LIMIT_KIB);
}

INSTANTIATE_TEST_SUITE_P(Host, Faults, ::testing::ValuesIn(FAULTS),
                         [](const auto& param_info) { return param_info.param.name; });

// A host that floods one answer with 100 MiB: the resident keeps only a
// bounded part of a stream (some 16 MiB), so its peak memory stays below
// the flood itself; keeping the whole flood even once goes past the limit.
TEST_F(HostFaults, HundredMegabyteFloodKeepsMemoryBounded) {
  constexpr std::uint64_t FLOOD_PEAK_LIMIT_KIB = 96 * 1024;
  start_resident();
  bound();
  run_out({"flood", "--on", "poll", "--runs", "1", "--mb", "100"});
  expect_still_pacing(FLOOD_PEAK_LIMIT_KIB);
}

// A host command that exits and leaves a child holding its pipes: after a
// grace period the resident kills the command's whole process group, so
// the child does not outlive the host timeout by much.
TEST_F(HostFaults, GrandchildHoldingThePipesIsKilledWithItsGroup) {
  start_resident();
  bound();
  run_out({"orphan", "--on", "poll", "--runs", "1", "--hold", "60s"});
  pid_t orphan = -1;
  ASSERT_TRUE(testing_util::eventually(
      [&] {
        const std::string listed = sim({"fault", "list"}).out;
        const auto at = listed.find("orphan pid ");
        if (at != std::string::npos) orphan = std::stoi(listed.substr(at + 11));
        return orphan > 0;
      },
      5s, "the host to record an orphan"));
  const auto alive = [orphan] {
    const auto state = process_state(orphan);
    return state.has_value() && *state != 'Z';
  };
  // The host timeout is 10 s; the grace period lies within it.
  const bool ended = testing_util::eventually([&] { return !alive(); }, 15s, "the orphan to end");
  if (!ended) ::kill(orphan, SIGKILL);
  EXPECT_TRUE(ended) << "the orphan still holds the pipes 15 s on";
  expect_still_pacing(PEAK_LIMIT_KIB);
}

}  // namespace
}  // namespace kelto::e2e

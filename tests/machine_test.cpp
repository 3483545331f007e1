/*
 * Pins down how a PacingMachine times pings to an endpoint that has gone idle. An idle edge opens
 * a stretch and arms a due instant, poll fires once that instant is reached and re-arms along a
 * backoff curve, and a busy edge closes the stretch and yields its length. Steering, given
 * directly or in batches of codes, can pause the timer or move its due instant, and a watermark
 * keeps a numbered code from acting twice. Instants are plain millisecond numbers passed in by the
 * tests, so nothing waits on a real clock. Many tests copy the machine and compare it afterwards
 * to show that redundant input leaves it as it was.
 */
#include "machine.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelto {
namespace {

// The last representable instant. The saturation tests count back from it, and the watermark test
// uses it as the highest possible seq.
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// The flag in an ActivityEdge is true for idle and false for busy; the number is the instant of
// the transition, not the time at which the edge is handed over.
ActivityEdge idle(std::uint64_t t) { return {true, t}; }
ActivityEdge busy(std::uint64_t t) { return {false, t}; }

// Steering reaches the machine in two forms: apply takes a bare Pause or Delay, while the batch
// calls take codes, in which the same steering is wrapped in a Steer.
Steer steer_pause() { return Steer{Pause{}}; }
Steer steer_delay(std::uint32_t minutes) { return Steer{Delay{minutes}}; }
Classify classify(std::string id, std::uint32_t sub, std::string name) {
  return Classify{std::move(id), sub, std::move(name)};
}

// ---------------------------------------------------------------- edges

TEST(PacingMachine, StartsRaisedBusyAndOff) {
  const PacingMachine m;
  EXPECT_EQ(m.latch(), Latch::Raised);
  EXPECT_FALSE(m.endpoint_idle());
  EXPECT_EQ(m.next_ping_at(), std::nullopt);
  EXPECT_EQ(m.backoff_step(), 0u);
  // An empty watermark is not the same as zero: a code with seq 0 must still count as new on a
  // fresh machine.
  EXPECT_EQ(m.acted(), std::nullopt);
}

// The due instant is the edge's own instant plus the 60 s base: 1000 + 60000 = 61000.
TEST(PacingMachine, IdleEdgeArmsFromTheTransitionInstant) {
  PacingMachine m;
  EXPECT_EQ(m.on_edge(idle(1000)), std::nullopt);
  EXPECT_EQ(m.next_ping_at(), 61000u);
  EXPECT_EQ(m.latch(), Latch::Raised);
  EXPECT_EQ(m.idle_since(), 1000u);

  // A resent edge and an older one are redundant.
  const PacingMachine before = m;
  EXPECT_EQ(m.on_edge(idle(1000)), std::nullopt);
  EXPECT_EQ(m, before);
  EXPECT_EQ(m.on_edge(idle(400)), std::nullopt);
  EXPECT_EQ(m, before);
}

// A resent idle edge must not restart anything. After the ping at 60000 the next is due at 60000 +
// 120000 = 180000, and re-anchoring at the edge would pull that back to 60000. In the same way a
// resend must neither raise a paused latch nor replace a delay of 30 minutes with the base
// interval.
TEST(PacingMachine, ResentIdleEdgeKeepsTheCurveAndThePause) {
  PacingMachine m;
  m.on_edge(idle(0));
  ASSERT_TRUE(m.poll(60000));
  const PacingMachine stepped = m;
  m.on_edge(idle(0));
  EXPECT_EQ(m, stepped);
  EXPECT_EQ(m.next_ping_at(), 180000u);

  m.apply(Pause{}, 70000);
  const PacingMachine paused = m;
  m.on_edge(idle(0));
  EXPECT_EQ(m, paused);
  EXPECT_EQ(m.latch(), Latch::Lowered);

  PacingMachine delayed;
  delayed.on_edge(idle(0));
  delayed.apply(Delay{30}, 5);
  delayed.on_edge(idle(0));
  EXPECT_EQ(delayed.next_ping_at(), 1800000u);
  EXPECT_TRUE(delayed.delay_armed());
}

// A busy edge counts only when it ends an idle stretch. The one at 400000 finds the machine
// already busy, so it gives no second duration for the stretch closed at 300000.
TEST(PacingMachine, RepeatedBusyEdgeChangesNothing) {
  PacingMachine m;
  const PacingMachine fresh = m;
  EXPECT_EQ(m.on_edge(busy(5000)), std::nullopt);
  EXPECT_EQ(m, fresh);

  m.on_edge(idle(0));
  EXPECT_EQ(m.on_edge(busy(300000)), 300000u);
  const PacingMachine after = m;
  EXPECT_EQ(m.on_edge(busy(400000)), std::nullopt);
  EXPECT_EQ(m, after);
}

// The duration runs from the idle edge to the busy edge, whatever pings fell between: 501000 -
// 1000 = 500000 despite the ping at 61000. Each new stretch is measured from its own start, so
// nothing adds up across stretches, and a stretch of no length reports 0 rather than no value.
TEST(PacingMachine, BusyEdgeReportsEveryStretchWithoutCarryOver) {
  PacingMachine m;
  m.on_edge(idle(1000));
  ASSERT_TRUE(m.poll(61000));
  EXPECT_EQ(m.on_edge(busy(501000)), 500000u);  // pings included
  m.on_edge(idle(600000));
  EXPECT_EQ(m.on_edge(busy(600010)), 10u);  // however short
  m.on_edge(idle(700000));
  EXPECT_EQ(m.on_edge(busy(700000)), 0u);
  EXPECT_EQ(m.next_ping_at(), std::nullopt);
  EXPECT_EQ(m.idle_since(), std::nullopt);

  PacingMachine n;
  n.on_edge(idle(0));
  EXPECT_EQ(n.on_edge(busy(300000)), 300000u);
  n.on_edge(idle(400000));
  EXPECT_EQ(n.on_edge(busy(1300000)), 900000u);
  EXPECT_EQ(n.next_ping_at(), std::nullopt);
}

// Instants are unsigned, so 4999 - 5000 would wrap to a huge duration. The edge still has to close
// the stretch and disarm the timer; only the duration is left out.
TEST(PacingMachine, BusyEdgeBeforeTheStretchStartClosesItWithoutDuration) {
  PacingMachine m;
  m.on_edge(idle(5000));
  EXPECT_EQ(m.on_edge(busy(4999)), std::nullopt);
  EXPECT_FALSE(m.endpoint_idle());
  EXPECT_EQ(m.idle_since(), std::nullopt);
  EXPECT_EQ(m.next_ping_at(), std::nullopt);
}

// While on_edge gives a bare duration for a busy edge, take_edge gives the start and end of the
// stretch that ended. The last field is true when a return to work ended it and false when a newer
// idle edge replaced it. An idle edge at or before the current start ends nothing.
TEST(PacingMachine, TakeEdgeSaysWhichStretchAnEdgeEnded) {
  struct Case {
    const char* name;
    std::vector<ActivityEdge> before;
    ActivityEdge edge;
    std::optional<EndedStretch> want;
  };
  const Case cases[] = {
      {"a return to work", {idle(1000)}, busy(91000), EndedStretch{1000, 91000, true}},
      {"a return at the stretch's start", {idle(1000)}, busy(1000), EndedStretch{1000, 1000, true}},
      {"a return dated before the stretch", {idle(5000)}, busy(4999), std::nullopt},
      {"a newer idle edge", {idle(1000)}, idle(7000), EndedStretch{1000, 7000, false}},
      {"a resent idle edge", {idle(1000)}, idle(1000), std::nullopt},
      {"an older idle edge", {idle(1000)}, idle(999), std::nullopt},
      {"the first idle edge", {}, idle(1000), std::nullopt},
      {"a busy edge while busy", {idle(1000), busy(2000)}, busy(3000), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacingMachine m;
    // The earlier edges go through on_edge, so the value checked comes from the last edge alone.
    for (const ActivityEdge& edge : c.before) m.on_edge(edge);
    EXPECT_EQ(m.take_edge(c.edge), c.want);
  }
}

TEST(PacingMachine, NewerIdleEdgeStartsAFreshStretch) {
  // After two pings (step 2) a newer idle edge resets the curve.
  PacingMachine m;
  m.on_edge(idle(0));
  ASSERT_TRUE(m.poll(60000));
  ASSERT_TRUE(m.poll(180000));
  ASSERT_EQ(m.backoff_step(), 2u);
  // The stretch starting at 0 is replaced, yet on_edge returns nothing, because it reports a
  // duration for a busy edge only.
  EXPECT_EQ(m.on_edge(idle(200000)), std::nullopt);
  EXPECT_EQ(m.backoff_step(), 0u);
  EXPECT_EQ(m.next_ping_at(), 260000u);
  EXPECT_EQ(m.idle_since(), 200000u);
  // Elapsed is measured from the new stretch start.
  EXPECT_EQ(m.poll(260000), Ping{60000});
}

// The delay would have been due at 1000 + 1800000 = 1801000. It belongs to the stretch it was
// given in, so the newer edge drops it and arms at 500000 + 60000 = 560000. The resent and the
// older edge that follow must not move the anchor back.
TEST(PacingMachine, NewerIdleEdgeReanchorsAtBaseEvenAfterADelay) {
  PacingMachine m;
  m.on_edge(idle(1000));
  m.apply(Delay{30}, 2000);
  ASSERT_TRUE(m.delay_armed());
  m.on_edge(idle(500000));
  EXPECT_EQ(m.next_ping_at(), 560000u);
  EXPECT_FALSE(m.delay_armed());
  m.on_edge(idle(500000));
  m.on_edge(idle(400000));
  EXPECT_EQ(m.next_ping_at(), 560000u);
  EXPECT_EQ(m.idle_since(), 500000u);
}

// A pause given during a stretch ends with that stretch, even when no busy edge was seen between
// the two idle edges.
TEST(PacingMachine, NewerIdleEdgeRaisesAPausedLatch) {
  PacingMachine m;
  m.on_edge(idle(0));
  m.apply(Pause{}, 10);
  ASSERT_EQ(m.latch(), Latch::Lowered);
  m.on_edge(idle(1000));
  EXPECT_EQ(m.latch(), Latch::Raised);
  EXPECT_EQ(m.next_ping_at(), 61000u);
}

// Two milliseconds after the ping a new stretch begins at step 0, due at 60002 + 60000 = 120002;
// the 120 s interval reached before does not carry over.
TEST(PacingMachine, BusyThenIdleAfterAPingGoesBackToBase) {
  PacingMachine m;
  m.on_edge(idle(0));
  ASSERT_TRUE(m.poll(60000));
  m.on_edge(busy(60001));
  m.on_edge(idle(60002));
  EXPECT_EQ(m.next_ping_at(), 120002u);
  EXPECT_EQ(m.backoff_step(), 0u);
}

// ---------------------------------------------------------------- polls

TEST(PacingMachine, PollFiresExactlyAtTheDueInstant) {
  PacingMachine m;
  EXPECT_EQ(m.poll(1000000), std::nullopt);  // busy: nothing armed
  m.on_edge(idle(0));
  const PacingMachine before = m;
  // One millisecond early must have no effect at all, so polling often is harmless; the due
  // instant itself already counts as due.
  EXPECT_EQ(m.poll(59999), std::nullopt);
  EXPECT_EQ(m, before);
  EXPECT_EQ(m.poll(60000), Ping{60000});
}

// A poll 30 s late reports the real idle time, 90000, and arms the next ping from the poll: 90000
// + 120000 = 210000, not 180000. Intervals missed meanwhile are not made up by a burst of pings.
TEST(PacingMachine, LatePollFiresOnceAndReArmsFromThePoll) {
  PacingMachine m;
  m.on_edge(idle(0));
  EXPECT_EQ(m.poll(90000), Ping{90000});
  EXPECT_EQ(m.next_ping_at(), 210000u);
  EXPECT_EQ(m.poll(90001), std::nullopt);
  EXPECT_EQ(m.poll(209999), std::nullopt);
  EXPECT_EQ(m.poll(210000), Ping{210000});
}

// The interval to the next ping follows the step reached by firing: 120 s after the first ping,
// 300 s after the second and 900 s from the third on. The step stops at 3, so later pings keep
// coming 900 s apart.
TEST(PacingMachine, UnansweredPingsFollowTheBackoffCurve) {
  struct Fire {
    std::uint64_t due;
    unsigned step_after;
    std::uint64_t next;
  };
  const Fire fires[] = {
      {60000, 1, 180000},    {180000, 2, 480000},   {480000, 3, 1380000},
      {1380000, 3, 2280000}, {2280000, 3, 3180000}, {3180000, 3, 4080000},
  };
  PacingMachine m;
  m.on_edge(idle(0));
  for (const Fire& s : fires) {
    SCOPED_TRACE(s.due);
    EXPECT_EQ(m.poll(s.due - 1), std::nullopt);
    EXPECT_EQ(m.poll(s.due), Ping{s.due});
    EXPECT_EQ(m.backoff_step(), s.step_after);
    EXPECT_EQ(m.next_ping_at(), s.next);
  }
}

// ---------------------------------------------------------------- steering

TEST(PacingMachine, PauseSilencesOnlyTheCurrentIdleStretch) {
  PacingMachine m;
  m.on_edge(idle(0));
  ASSERT_TRUE(m.poll(60000));
  // A pause lowers the latch and disarms the timer but keeps the stretch open, so its start and
  // its step stay readable.
  m.apply(Pause{}, 70000);
  EXPECT_EQ(m.latch(), Latch::Lowered);
  EXPECT_EQ(m.next_ping_at(), std::nullopt);
  EXPECT_TRUE(m.endpoint_idle());
  EXPECT_EQ(m.idle_since(), 0u);
  EXPECT_EQ(m.backoff_step(), 1u);  // untouched
  EXPECT_EQ(m.poll(6000000), std::nullopt);

  // The paused time counts towards the duration, since the stretch began at 0. The busy edge also
  // raises the latch, which lets the next idle edge arm again at 6000030 + 60000.
  EXPECT_EQ(m.on_edge(busy(6000010)), 6000010u);
  EXPECT_EQ(m.latch(), Latch::Raised);
  m.on_edge(idle(6000030));
  EXPECT_EQ(m.next_ping_at(), 6060030u);
}

// A pause given while busy has no stretch to silence yet, so it outlasts the next idle edge and
// keeps that stretch unarmed. The busy edge closing that stretch lifts it.
TEST(PacingMachine, PauseWhileBusyKeepsTheNextStretchUnarmed) {
  PacingMachine m;
  m.apply(Pause{}, 0);
  m.on_edge(idle(1000));
  EXPECT_EQ(m.latch(), Latch::Lowered);
  EXPECT_EQ(m.next_ping_at(), std::nullopt);
  EXPECT_EQ(m.poll(10000000), std::nullopt);
  EXPECT_EQ(m.on_edge(busy(301000)), 300000u);
  EXPECT_EQ(m.latch(), Latch::Raised);
}

// The delay is counted from the idle edge at 1000, not from the instant 2000 at which it was
// applied: 1000 + 30 * 60000 = 1801000.
TEST(PacingMachine, DelayWhileIdleCountsFromTheStretchStart) {
  PacingMachine m;
  m.on_edge(idle(1000));
  m.apply(Delay{30}, 2000);
  EXPECT_EQ(m.next_ping_at(), 1801000u);
  EXPECT_EQ(m.latch(), Latch::Raised);
  EXPECT_TRUE(m.delay_armed());
}

// Minutes are held to 1 through 120, both for a delay applied while idle and for one held while
// busy. So 0 gives 60000, and 121 or the largest 32-bit value gives 120 * 60000 = 7200000.
TEST(PacingMachine, DelayMinutesAreClampedToOneToOneHundredTwenty) {
  struct Case {
    std::uint32_t minutes;
    std::uint64_t due;
  };
  const Case cases[] = {
      {0, 60000},      {1, 60000},
      {2, 120000},     {119, 7140000},
      {120, 7200000},  {121, 7200000},
      {9999, 7200000}, {std::numeric_limits<std::uint32_t>::max(), 7200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    PacingMachine now_idle;
    now_idle.on_edge(idle(0));
    now_idle.apply(Delay{c.minutes}, 0);
    EXPECT_EQ(now_idle.next_ping_at(), c.due);

    PacingMachine held;
    held.apply(Delay{c.minutes}, 0);
    // The clamped minutes are what is held, not the number given: for 9999 this reads 7200000 /
    // 60000 = 120.
    EXPECT_EQ(held.held_delay(), c.due / 60000);
    held.on_edge(idle(0));
    EXPECT_EQ(held.next_ping_at(), c.due);
  }
  // Here the stretch starts at 2 instead of 0, which shows that the clamped minute is added to the
  // start: 2 + 60000 = 60002.
  PacingMachine m;
  m.on_edge(idle(0));
  m.on_edge(busy(1));
  m.on_edge(idle(2));
  m.apply(Delay{0}, 2);
  EXPECT_EQ(m.next_ping_at(), 60002u);
}

// A ping fired by a delay does not climb the curve: the step stays 0 and the next ping is due a
// base interval later, at 1800000 + 60000 = 1860000. The ping after that is an ordinary one, so it
// moves to step 1 and arms 120 s ahead.
TEST(PacingMachine, FiredDelayReturnsToTheBaseInterval) {
  PacingMachine m;
  m.on_edge(idle(0));
  m.apply(Delay{30}, 0);
  EXPECT_EQ(m.poll(1799999), std::nullopt);
  EXPECT_EQ(m.poll(1800000), Ping{1800000});
  EXPECT_FALSE(m.delay_armed());
  EXPECT_EQ(m.backoff_step(), 0u);
  EXPECT_EQ(m.next_ping_at(), 1860000u);
  EXPECT_EQ(m.poll(1860000), Ping{1860000});
  EXPECT_EQ(m.backoff_step(), 1u);
  EXPECT_EQ(m.next_ping_at(), 1980000u);
}

// One minute from the stretch start at 0 is 60000, long past at 200000, so the next poll fires.
// Applying the delay leaves step 2 in place; it is the firing that resets the step to 0 and arms
// at 200001 + 60000 = 260001.
TEST(PacingMachine, DelayWhileIdleLeavesTheStepAndMayBeDueAtOnce) {
  PacingMachine m;
  m.on_edge(idle(0));
  ASSERT_TRUE(m.poll(60000));
  ASSERT_TRUE(m.poll(180000));
  m.apply(Delay{1}, 200000);
  EXPECT_EQ(m.backoff_step(), 2u);
  EXPECT_EQ(m.next_ping_at(), 60000u);  // already passed: due at the next poll
  EXPECT_EQ(m.poll(200001), Ping{200001});
  EXPECT_EQ(m.backoff_step(), 0u);
  EXPECT_EQ(m.next_ping_at(), 260001u);
}

// The later steering wins: the delay raises the latch again and counts from the stretch start,
// giving 0 + 2 * 60000 = 120000.
TEST(PacingMachine, DelayUndoesAPause) {
  PacingMachine m;
  m.on_edge(idle(0));
  m.apply(Pause{}, 10);
  m.apply(Delay{2}, 20);
  EXPECT_EQ(m.latch(), Latch::Raised);
  EXPECT_EQ(m.next_ping_at(), 120000u);
  EXPECT_EQ(m.poll(120000), Ping{120000});
}

// While busy there is no stretch to count from, so the minutes are kept and no timer is armed. The
// next idle edge spends them, and the stretch after that is back at the base: 3000 + 60000 =
// 63000.
TEST(PacingMachine, HeldDelayBoundsOnlyTheNextStretch) {
  PacingMachine m;
  m.apply(Delay{30}, 0);
  EXPECT_EQ(m.held_delay(), 30u);
  EXPECT_EQ(m.next_ping_at(), std::nullopt);
  m.on_edge(idle(1000));
  EXPECT_EQ(m.held_delay(), std::nullopt);
  EXPECT_EQ(m.next_ping_at(), 1801000u);
  EXPECT_TRUE(m.delay_armed());
  m.on_edge(busy(2000));
  m.on_edge(idle(3000));
  EXPECT_EQ(m.next_ping_at(), 63000u);
  EXPECT_FALSE(m.delay_armed());
}

// Steering given while busy is not queued. A pause discards a held delay, and a second delay
// replaces the first, so 5 minutes gives 300000 and not 1800000.
TEST(PacingMachine, LaterSteeringWinsWhileBusy) {
  PacingMachine paused;
  paused.apply(Delay{30}, 0);
  paused.apply(Pause{}, 0);
  EXPECT_EQ(paused.held_delay(), std::nullopt);
  paused.on_edge(idle(1000));
  EXPECT_EQ(paused.next_ping_at(), std::nullopt);
  paused.on_edge(busy(2000));
  paused.on_edge(idle(3000));
  EXPECT_EQ(paused.next_ping_at(), 63000u);

  PacingMachine replaced;
  replaced.apply(Delay{30}, 0);
  replaced.apply(Delay{5}, 0);
  replaced.on_edge(idle(0));
  EXPECT_EQ(replaced.next_ping_at(), 300000u);
}

TEST(PacingMachine, HeldDelayFiresThenFollowsTheCurve) {
  PacingMachine m;
  m.apply(Delay{5}, 1000);
  m.on_edge(idle(2000));
  EXPECT_EQ(m.next_ping_at(), 302000u);
  // At 62000 the base interval after the idle edge would be up; the held delay must keep that poll
  // silent.
  EXPECT_EQ(m.poll(62000), std::nullopt);
  EXPECT_EQ(m.poll(302000), Ping{300000});
  EXPECT_EQ(m.next_ping_at(), 362000u);
}

// A delay lasts no longer than its stretch, so a return to work 10 ms after the idle edge drops it
// long before it is due.
TEST(PacingMachine, BusyEdgeClearsHeldDelayAndDelayArming) {
  PacingMachine m;
  m.on_edge(idle(0));
  m.apply(Delay{30}, 0);
  m.on_edge(busy(10));
  EXPECT_FALSE(m.delay_armed());
  EXPECT_EQ(m.latch(), Latch::Raised);
  EXPECT_EQ(m.backoff_step(), 0u);
}

// Drives the machine through a long pseudo-random mix of edges, polls and
// steering and checks the invariants that every operation must keep.
TEST(PacingMachine, KeepsItsInvariantsUnderAnyInput) {
  PacingMachine m;
  // A fixed seed makes each run produce the same sequence, so the index traced below is enough to
  // reach a failing step again.
  std::uint64_t seed = 12345;
  const auto next = [&seed](std::uint64_t bound) {
    // A linear congruential generator: the unsigned product wraps by definition, which stands in
    // for the modulus. The low bits of such a generator repeat after short periods, so the result
    // is taken from the high ones.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % bound;
  };
  std::uint64_t clock = 0;
  for (int i = 0; i < 20000; ++i) {
    clock += next(400000);
    // Taking the smaller of the two keeps the subtraction from wrapping below zero. Edges get this
    // possibly older instant, while polls and steering get the clock itself, which does not go
    // back.
    const std::uint64_t t = clock - std::min(clock, next(200000));  // sometimes stale
    switch (next(5)) {
      case 0:
        m.on_edge(idle(t));
        break;
      case 1:
        m.on_edge(busy(t));
        break;
      case 2:
        (void)m.poll(clock);
        break;
      case 3:
        m.apply(Pause{}, clock);
        break;
      default:
        // The range 0 to 199 reaches past both ends of the clamp, so the check of held minutes
        // below has something to catch.
        m.apply(Delay{static_cast<std::uint32_t>(next(200))}, clock);
        break;
    }
    SCOPED_TRACE(i);
    // A stretch start exists exactly while the endpoint is idle. The checks that follow build on
    // this, since they read the start whenever a ping is armed.
    ASSERT_EQ(m.idle_since().has_value(), m.endpoint_idle());
    // An armed timer needs an idle endpoint and a raised latch, and its due instant may not lie
    // before the stretch start.
    if (m.next_ping_at()) {
      ASSERT_TRUE(m.endpoint_idle());
      ASSERT_EQ(m.latch(), Latch::Raised);
      ASSERT_GE(*m.next_ping_at(), *m.idle_since());
    }
    // Held minutes wait for an idle edge, so they must be gone as soon as the endpoint is idle,
    // and they are stored already clamped.
    if (m.held_delay()) {
      ASSERT_FALSE(m.endpoint_idle());
      ASSERT_GE(*m.held_delay(), 1u);
      ASSERT_LE(*m.held_delay(), 120u);
    }
    // The delay mark describes the armed due instant, so it may not outlive the timer.
    if (m.delay_armed()) {
      ASSERT_TRUE(m.next_ping_at());
    }
    ASSERT_LE(m.backoff_step(), 3u);
  }
}

// ---------------------------------------------------------------- saturation

TEST(PacingMachine, DueInstantsSaturateAtTheEndOfTheRange) {
  {
    SCOPED_TRACE("idle edge near the end");
    PacingMachine m;
    // Adding 60000 to MAX - 10 would wrap to 59989, an instant long past, and the machine would
    // ping at once. The sum stops at MAX instead.
    m.on_edge(idle(MAX - 10));
    EXPECT_EQ(m.next_ping_at(), MAX);
    EXPECT_EQ(m.poll(MAX - 1), std::nullopt);
    EXPECT_EQ(m.poll(MAX), Ping{10});
    EXPECT_EQ(m.next_ping_at(), MAX);
    // The due instant cannot move beyond MAX, so a second poll at the same instant fires again,
    // with the same elapsed time.
    EXPECT_EQ(m.poll(MAX), Ping{10});
  }
  {
    SCOPED_TRACE("poll re-arm near the end");
    PacingMachine m;
    // Chosen so that the first due instant, MAX - 5, still fits and only the re-arm 120 s after
    // the poll runs past the end.
    m.on_edge(idle(MAX - BASE_MS - 5));
    EXPECT_EQ(m.next_ping_at(), MAX - 5);
    EXPECT_EQ(m.poll(MAX - 5), Ping{BASE_MS});
    EXPECT_EQ(m.next_ping_at(), MAX);
  }
  {
    SCOPED_TRACE("delay while idle near the end");
    PacingMachine m;
    m.on_edge(idle(MAX - 1000));
    m.apply(Delay{120}, MAX - 1000);
    EXPECT_EQ(m.next_ping_at(), MAX);
    EXPECT_TRUE(m.delay_armed());
  }
  {
    SCOPED_TRACE("held delay spent near the end");
    PacingMachine m;
    m.apply(Delay{5}, 0);
    m.on_edge(idle(MAX - 60000));
    EXPECT_EQ(m.next_ping_at(), MAX);
  }
  {
    SCOPED_TRACE("status near the end");
    PacingMachine m;
    m.on_edge(idle(MAX - 10));
    EXPECT_EQ(m.status_report(MAX),
              "⟳ **kelto** status — latch raised; endpoint idle, idle ~0s; timer armed, ping due "
              "now; backoff step 0 of 3 (re-arms at 60s).");
    // The reading lies before the stretch start, so the idle time is left out. The countdown from
    // 0 to MAX is 18446744073709551615 ms, rounded up to whole seconds; adding 999 before dividing
    // would overflow here.
    EXPECT_EQ(m.status_report(0),
              "⟳ **kelto** status — latch raised; endpoint idle; timer armed, next ping in "
              "~18446744073709552s; backoff step 0 of 3 (re-arms at 60s).");
  }
}

// ---------------------------------------------------------------- status

// Builds a machine from edges, steering and polls applied in the given order.
struct Step {
  // Decides which of the fields below run reads: edge for EdgeStep, steering and at for SteerStep,
  // at alone for PollStep. The helpers after the struct leave the others at their defaults.
  enum Kind { EdgeStep, SteerStep, PollStep } kind;
  ActivityEdge edge{};
  Steering steering{};
  std::uint64_t at = 0;
};
Step on(ActivityEdge e) { return {Step::EdgeStep, e, {}, 0}; }
Step steer(Steering s, std::uint64_t at) { return {Step::SteerStep, {}, s, at}; }
Step poll_at(std::uint64_t at) { return {Step::PollStep, {}, {}, at}; }

PacingMachine run(const std::vector<Step>& steps) {
  PacingMachine m;
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::EdgeStep:
        m.on_edge(s.edge);
        break;
      case Step::SteerStep:
        m.apply(s.steering, s.at);
        break;
      case Step::PollStep:
        // A poll step has to fire. Without this check a wrong instant in a table would leave the
        // machine at a lower step, and the case would fail later only through a puzzling text.
        EXPECT_TRUE(m.poll(s.at)) << s.at;
        break;
    }
  }
  return m;
}

// Compares whole texts, so wording and punctuation are fixed along with the numbers. With the
// stretch starting at 5000 the ping is due at 65000, and a reading at 1000 shows ~64s and no idle
// time. While a delay is armed, the report still names the step's own interval and adds that a
// delay supersedes it.
TEST(StatusReport, RendersEachStateExactly) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t now;
    std::string want;
  };
  const Case cases[] = {
      {"fresh",
       {},
       0,
       "⟳ **kelto** status — latch raised; endpoint busy; timer off; backoff step 0 of 3 "
       "(re-arms at 60s)."},
      {"held delay",
       {steer(Delay{5}, 0)},
       0,
       "⟳ **kelto** status — latch raised; endpoint busy; a delay of 5m is held for the next "
       "idle edge; timer off; backoff step 0 of 3 (re-arms at 60s)."},
      {"held delay clamped",
       {steer(Delay{9999}, 0)},
       0,
       "⟳ **kelto** status — latch raised; endpoint busy; a delay of 120m is held for the next "
       "idle edge; timer off; backoff step 0 of 3 (re-arms at 60s)."},
      {"held delay spent",
       {steer(Delay{5}, 0), on(idle(1000))},
       1000,
       "⟳ **kelto** status — latch raised; endpoint idle, idle ~0s; timer armed, next ping in "
       "~300s; backoff step 0 of 3 (re-arms at 60s, superseded by a delay)."},
      {"idle counting down",
       {on(idle(1000))},
       31000,
       "⟳ **kelto** status — latch raised; endpoint idle, idle ~30s; timer armed, next ping in "
       "~30s; backoff step 0 of 3 (re-arms at 60s)."},
      {"idle due",
       {on(idle(1000))},
       120000,
       "⟳ **kelto** status — latch raised; endpoint idle, idle ~119s; timer armed, ping due "
       "now; backoff step 0 of 3 (re-arms at 60s)."},
      {"read before the stretch start",
       {on(idle(5000))},
       1000,
       "⟳ **kelto** status — latch raised; endpoint idle; timer armed, next ping in ~64s; "
       "backoff step 0 of 3 (re-arms at 60s)."},
      {"paused",
       {on(idle(0)), steer(Pause{}, 10)},
       5999,
       "⟳ **kelto** status — latch lowered (paused); endpoint idle, idle ~5s; timer off; "
       "backoff step 0 of 3 (re-arms at 60s)."},
      {"paused while busy",
       {steer(Pause{}, 0)},
       0,
       "⟳ **kelto** status — latch lowered (paused); endpoint busy; timer off; backoff step 0 "
       "of 3 (re-arms at 60s)."},
      {"one ping",
       {on(idle(0)), poll_at(60000)},
       60000,
       "⟳ **kelto** status — latch raised; endpoint idle, idle ~60s; timer armed, next ping in "
       "~120s; backoff step 1 of 3 (re-arms at 120s)."},
      {"two pings",
       {on(idle(0)), poll_at(60000), poll_at(180000)},
       180000,
       "⟳ **kelto** status — latch raised; endpoint idle, idle ~180s; timer armed, next ping "
       "in ~300s; backoff step 2 of 3 (re-arms at 300s)."},
      {"last step",
       {on(idle(0)), poll_at(60000), poll_at(180000), poll_at(480000), poll_at(1380000)},
       1380000,
       "⟳ **kelto** status — latch raised; endpoint idle, idle ~1380s; timer armed, next ping "
       "in ~900s; backoff step 3 of 3 (re-arms at 900s)."},
      {"delay armed",
       {on(idle(0)), steer(Delay{30}, 0)},
       0,
       "⟳ **kelto** status — latch raised; endpoint idle, idle ~0s; timer armed, next ping in "
       "~1800s; backoff step 0 of 3 (re-arms at 60s, superseded by a delay)."},
      {"back to work",
       {on(idle(0)), poll_at(60000), on(busy(90000))},
       100000,
       "⟳ **kelto** status — latch raised; endpoint busy; timer off; backoff step 0 of 3 "
       "(re-arms at 60s)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.steps).status_report(c.now), c.want);
  }
}

// Spells the marks out as bytes, so the check does not depend on how the source file is encoded.
// The text has 98 characters, two of them three bytes long: 98 + 4 = 102 bytes.
TEST(StatusReport, HasTheExactBytesOfItsMarks) {
  const std::string s = PacingMachine().status_report(0);
  // U+27F3 and the em dash U+2014, each three bytes in UTF-8.
  EXPECT_EQ(s.substr(0, 3), "\xE2\x9F\xB3");
  EXPECT_NE(s.find("status \xE2\x80\x94 latch"), std::string::npos);
  EXPECT_EQ(s.size(), 102u);
}

// Rounding the countdown up keeps it from showing 0 s while the ping is still ahead: at 59999 one
// millisecond is left and reads as ~1s. Idle time counts whole seconds passed, so 999 ms reads as
// ~0s. The two therefore need not add up to 60.
TEST(StatusReport, CountdownRoundsUpAndIdleTimeRoundsDown) {
  struct Case {
    std::uint64_t now;
    const char* idle_for;
    const char* countdown;
  };
  // Idle at 0, so the ping is due at 60000.
  const Case cases[] = {
      {30999, ", idle ~30s;", "next ping in ~30s;"},  // 29001 ms left
      {31000, ", idle ~31s;", "next ping in ~29s;"},  // 29000 ms left
      {59999, ", idle ~59s;", "next ping in ~1s;"},  {1, ", idle ~0s;", "next ping in ~60s;"},
      {999, ", idle ~0s;", "next ping in ~60s;"},    {1000, ", idle ~1s;", "next ping in ~59s;"},
      {60000, ", idle ~60s;", "ping due now;"},
  };
  PacingMachine m;
  m.on_edge(idle(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    const std::string s = m.status_report(c.now);
    EXPECT_NE(s.find(c.idle_for), std::string::npos) << s;
    EXPECT_NE(s.find(c.countdown), std::string::npos) << s;
  }
}

// The reading is taken long after the due instant 60000. Reporting that a ping is due must not
// fire it or re-arm the timer.
TEST(StatusReport, ReadsWithoutChangingTheMachine) {
  PacingMachine m;
  m.on_edge(idle(0));
  const PacingMachine before = m;
  (void)m.status_report(1000000);
  EXPECT_EQ(m, before);
}

TEST(StatusReport, NeverShowsTheWatermark) {
  PacingMachine m;
  m.on_edge(idle(0));
  (void)m.apply_seq_codes({{42, steer_pause()}}, 10);
  // Without a watermark of 42 in place, its absence from the text would prove nothing. No other
  // number in the report contains those digits.
  ASSERT_EQ(m.acted(), 42u);
  const std::string s = m.status_report(20);
  EXPECT_EQ(s.find("42"), std::string::npos) << s;
  EXPECT_EQ(s.find("acted"), std::string::npos) << s;
  EXPECT_EQ(s,
            "⟳ **kelto** status — latch lowered (paused); endpoint idle, idle ~0s; timer off; "
            "backoff step 0 of 3 (re-arms at 60s).");
}

// ---------------------------------------------------------------- plain batches

TEST(ApplyCodes, LastSteerWinsAndEveryClassifyCounts) {
  PacingMachine m;
  m.on_edge(idle(0));
  const CodeOutcome out = m.apply_codes({classify("abc234", 1, "ci_run"), steer_delay(30),
                                         classify("abc234", 2, "review"), steer_pause()},
                                        10);
  EXPECT_EQ(m.latch(), Latch::Lowered);
  EXPECT_FALSE(out.wait_consumed);
  EXPECT_EQ(out.folds, (std::vector<Classify>{classify("abc234", 1, "ci_run"),
                                              classify("abc234", 2, "review")}));

  // The same two kinds in the opposite order: the delay comes last, so it lifts the pause and is
  // due at 0 + 1800000, counted from the stretch start and not from 20.
  const CodeOutcome wait = m.apply_codes({steer_pause(), steer_delay(30)}, 20);
  EXPECT_TRUE(wait.wait_consumed);
  EXPECT_TRUE(wait.folds.empty());
  EXPECT_EQ(m.latch(), Latch::Raised);
  EXPECT_EQ(m.next_ping_at(), 1800000u);
  EXPECT_TRUE(m.delay_armed());
}

// Codes without steering must leave the timer, the latch and the step alone, however many there
// are.
TEST(ApplyCodes, ClassifyAloneLeavesThePacingAlone) {
  PacingMachine m;
  m.on_edge(idle(0));
  const PacingMachine before = m;
  const CodeOutcome out = m.apply_codes({classify("aaa", 0, "x"), classify("aaa", 0, "x")}, 5);
  EXPECT_EQ(out.folds.size(), 2u);  // repeats are not merged
  EXPECT_FALSE(out.wait_consumed);
  EXPECT_EQ(m, before);
}

// Plain codes carry no seq, so nothing marks them as already done: the same pause acts again in
// the next stretch. The seeded 7 is there to show that such batches neither consult nor move the
// watermark.
TEST(ApplyCodes, ActsEveryTimeAndNeverTouchesTheWatermark) {
  PacingMachine m;
  m.seed_acted(7);
  (void)m.apply_codes({steer_pause()}, 0);
  EXPECT_EQ(m.latch(), Latch::Lowered);
  m.on_edge(idle(5));
  m.on_edge(busy(10));
  EXPECT_EQ(m.latch(), Latch::Raised);
  (void)m.apply_codes({steer_pause()}, 20);
  EXPECT_EQ(m.latch(), Latch::Lowered);
  EXPECT_EQ(m.acted(), 7u);
}

TEST(ApplyCodes, EmptyBatchChangesNothing) {
  PacingMachine m;
  m.on_edge(idle(0));
  const PacingMachine before = m;
  const std::string status = m.status_report(100);
  EXPECT_EQ(m.apply_codes({}, 100), CodeOutcome{});
  EXPECT_EQ(m, before);
  EXPECT_EQ(m.status_report(100), status);
}

// ---------------------------------------------------------------- seq batches

TEST(ApplySeqCodes, HighestSeqSteerWinsWhateverTheBatchOrder) {
  PacingMachine m;
  m.on_edge(idle(0));
  // The batch is taken in seq order. The pause with seq 7 beats the delay with seq 5, and a beaten
  // delay does not set wait_consumed.
  const CodeOutcome out = m.apply_seq_codes({{5, steer_delay(30)}, {7, steer_pause()}}, 10);
  EXPECT_EQ(m.latch(), Latch::Lowered);
  EXPECT_FALSE(out.wait_consumed);  // the superseded wait owes no checkpoint
  EXPECT_EQ(m.acted(), 7u);

  PacingMachine n;
  n.on_edge(idle(0));
  // Here the delay is first in the batch but has the higher seq, so it wins over the pause listed
  // after it.
  const CodeOutcome late = n.apply_seq_codes({{9, steer_delay(30)}, {3, steer_pause()}}, 10);
  EXPECT_TRUE(late.wait_consumed);
  EXPECT_EQ(n.latch(), Latch::Raised);
  EXPECT_EQ(n.next_ping_at(), 1800000u);
  EXPECT_EQ(n.acted(), 9u);
}

// Among equal seqs the later code in the batch wins, so the ordering by seq has to be stable. In
// the third case the order becomes 2 pause, 6 pause, 6 delay, 6 classify; the last steering is the
// delay, and the classify behind it does not take its place.
TEST(ApplySeqCodes, EqualSeqsKeepTheirBatchOrder) {
  struct Case {
    const char* name;
    std::vector<SeqCode> batch;
    Latch latch;
    bool wait_consumed;
  };
  const Case cases[] = {
      {"pause last", {{5, steer_delay(3)}, {5, steer_pause()}}, Latch::Lowered, false},
      {"delay last", {{5, steer_pause()}, {5, steer_delay(3)}}, Latch::Raised, true},
      {"delay last behind a higher seq",
       {{6, steer_pause()}, {6, steer_delay(3)}, {2, steer_pause()}, {6, classify("a", 0, "x")}},
       Latch::Raised,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacingMachine m;
    m.on_edge(idle(0));
    const CodeOutcome out = m.apply_seq_codes(c.batch, 10);
    EXPECT_EQ(m.latch(), c.latch);
    EXPECT_EQ(out.wait_consumed, c.wait_consumed);
  }
}

TEST(ApplySeqCodes, LongBatchesKeepTheOrderWithinEachSeq) {
  // Long enough that an unstable sort would shuffle codes of equal seq.
  std::vector<SeqCode> batch;
  for (std::uint32_t i = 0; i < 60; ++i) {
    // The seqs run 3, 2, 1, 3, 2, 1 and so on, while the sub is the position in the batch. A swap
    // of two codes with equal seq therefore shows up in the subs.
    batch.push_back({3 - i % 3, classify(fmt::format("s{}", 3 - i % 3), i, "c")});
  }
  PacingMachine m;
  const CodeOutcome out = m.apply_seq_codes(batch, 0);
  ASSERT_EQ(out.folds.size(), 60u);
  // Seq 1 holds subs 2, 5, 8, ...; seq 2 holds 1, 4, 7, ...; seq 3 holds 0, 3, 6, ...
  for (std::uint32_t k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    // Each seq has 20 codes, so the folds fall into three blocks. For k = 1 the expected subs are
    // 5, 4 and 3, the second code of each seq.
    EXPECT_EQ(out.folds[k], classify("s1", 3 * k + 2, "c"));
    EXPECT_EQ(out.folds[20 + k], classify("s2", 3 * k + 1, "c"));
    EXPECT_EQ(out.folds[40 + k], classify("s3", 3 * k, "c"));
  }
  EXPECT_EQ(m.acted(), 3u);
}

// Taken by seq, the first batch reads pause 4, classify 5, classify 6, delay 7, so the delay
// undoes the pause although the pause stands last. The watermark moves to the highest seq taken,
// whichever kind of code carries it.
TEST(ApplySeqCodes, MixedBatchFoldsInSeqOrderAndAdvancesToTheHighestSeq) {
  PacingMachine m;
  m.on_edge(idle(0));
  const CodeOutcome out = m.apply_seq_codes({{5, classify("aaa", 0, "ci_run")},
                                             {7, steer_delay(30)},
                                             {6, classify("bbb", 2, "peer_review")},
                                             {4, steer_pause()}},
                                            10);
  EXPECT_EQ(out.folds, (std::vector<Classify>{classify("aaa", 0, "ci_run"),
                                              classify("bbb", 2, "peer_review")}));
  EXPECT_EQ(m.latch(), Latch::Raised);
  EXPECT_EQ(m.next_ping_at(), 1800000u);
  EXPECT_TRUE(out.wait_consumed);
  EXPECT_EQ(m.acted(), 7u);

  PacingMachine n;
  const CodeOutcome sorted = n.apply_seq_codes({{9, classify("c", 3, "z")},
                                                {2, classify("a", 1, "x")},
                                                {9, classify("d", 4, "w")},
                                                {5, classify("b", 2, "y")}},
                                               0);
  EXPECT_EQ(sorted.folds, (std::vector<Classify>{classify("a", 1, "x"), classify("b", 2, "y"),
                                                 classify("c", 3, "z"), classify("d", 4, "w")}));
  EXPECT_EQ(n.acted(), 9u);
}

TEST(ApplySeqCodes, ActsOnceUnderTheWatermark) {
  {
    SCOPED_TRACE("a pause is not replayed into a later stretch");
    PacingMachine m;
    m.on_edge(idle(0));
    (void)m.apply_seq_codes({{7, steer_pause()}}, 10);
    EXPECT_EQ(m.acted(), 7u);
    m.on_edge(busy(20));
    m.on_edge(idle(30));
    const PacingMachine before = m;
    // Neither 7 nor 3 lies above the watermark 7. Were the pause taken again, it would silence the
    // stretch begun at 30, which it was not meant for.
    EXPECT_EQ(m.apply_seq_codes({{7, steer_pause()}}, 40), CodeOutcome{});
    EXPECT_EQ(m.apply_seq_codes({{3, steer_pause()}}, 50), CodeOutcome{});
    EXPECT_EQ(m, before);
    EXPECT_EQ(m.latch(), Latch::Raised);
  }
  {
    SCOPED_TRACE("a wait owes one checkpoint");
    PacingMachine m;
    m.on_edge(idle(0));
    EXPECT_TRUE(m.apply_seq_codes({{11, steer_delay(15)}}, 5).wait_consumed);
    // Reading the same delay again must not report a second wait, or one code would be answered
    // twice.
    EXPECT_FALSE(m.apply_seq_codes({{11, steer_delay(15)}}, 6).wait_consumed);
  }
  {
    SCOPED_TRACE("a classify alone advances the watermark");
    PacingMachine m;
    EXPECT_EQ(m.apply_seq_codes({{9, classify("aaa", 1, "ci_run")}}, 0).folds.size(), 1u);
    EXPECT_EQ(m.acted(), 9u);
    EXPECT_TRUE(m.apply_seq_codes({{9, classify("aaa", 1, "ci_run")}}, 5).folds.empty());
  }
  {
    SCOPED_TRACE("stale codes in a fresh batch are skipped");
    PacingMachine m;
    m.on_edge(idle(0));
    m.seed_acted(10);
    // The watermark is checked for each code, not for the batch as a whole: 12 is new, while both
    // codes with seq 10 are skipped. Had the delay of 5 minutes been taken, the ping would be due
    // at 300000 and not 60000.
    const CodeOutcome out = m.apply_seq_codes(
        {{10, classify("old", 0, "x")}, {12, classify("new", 1, "y")}, {10, steer_delay(5)}}, 20);
    EXPECT_EQ(out.folds, (std::vector<Classify>{classify("new", 1, "y")}));
    EXPECT_FALSE(out.wait_consumed);
    EXPECT_EQ(m.next_ping_at(), 60000u);
    EXPECT_EQ(m.acted(), 12u);
  }
  {
    SCOPED_TRACE("zero is a real seq on a fresh machine");
    PacingMachine m;
    m.on_edge(idle(0));
    // With an empty watermark even seq 0 is new; once it has been taken, the same seq is stale.
    EXPECT_TRUE(m.apply_seq_codes({{0, steer_delay(2)}}, 0).wait_consumed);
    EXPECT_EQ(m.acted(), 0u);
    EXPECT_FALSE(m.apply_seq_codes({{0, steer_delay(2)}}, 1).wait_consumed);
  }
}

// A seq equal to the watermark is as stale as a lower one, so neither 50 nor 49 may act, produce a
// fold or move the watermark.
TEST(ApplySeqCodes, NothingFreshLeavesTheMachineExactlyAsItWas) {
  PacingMachine m;
  m.on_edge(idle(0));
  m.seed_acted(50);
  const PacingMachine before = m;
  EXPECT_EQ(m.apply_seq_codes({}, 10), CodeOutcome{});
  EXPECT_EQ(m.apply_seq_codes({{50, steer_pause()}, {49, classify("a", 0, "x")}}, 10),
            CodeOutcome{});
  EXPECT_EQ(m, before);
  EXPECT_EQ(m.acted(), 50u);
}

// Seeding tells the machine which codes were already acted on, so 42 is skipped and 43 acts. A
// seed can raise the watermark but not lower or clear it, since going back to 5 would let old
// codes act again. At MAX no seq can be newer.
TEST(ApplySeqCodes, SeededWatermarkClosesTheReplayWindow) {
  PacingMachine m;
  m.seed_acted(42);
  m.on_edge(idle(0));
  (void)m.apply_seq_codes({{42, steer_pause()}}, 10);
  EXPECT_EQ(m.latch(), Latch::Raised);
  (void)m.apply_seq_codes({{43, steer_pause()}}, 20);
  EXPECT_EQ(m.latch(), Latch::Lowered);
  m.seed_acted(5);
  EXPECT_EQ(m.acted(), 43u);
  m.seed_acted(std::nullopt);
  EXPECT_EQ(m.acted(), 43u);
  m.seed_acted(MAX);
  EXPECT_EQ(m.acted(), MAX);
  EXPECT_EQ(m.apply_seq_codes({{MAX, steer_pause()}}, 30), CodeOutcome{});
}

// An empty seed leaves an empty watermark empty, while a seed of 0 sets it; from there a higher
// seed raises it.
TEST(ApplySeqCodes, SeedOnAFreshMachineSetsTheWatermark) {
  PacingMachine m;
  m.seed_acted(std::nullopt);
  EXPECT_EQ(m.acted(), std::nullopt);
  m.seed_acted(0);
  EXPECT_EQ(m.acted(), 0u);
  m.seed_acted(3);
  EXPECT_EQ(m.acted(), 3u);
}

// Reading a delay while busy already sets wait_consumed and moves the watermark, although the
// minutes take effect only at the idle edge: 2000 + 5 * 60000 = 302000. After it fires, the next
// ping follows at the base interval.
TEST(ApplySeqCodes, DelayReadWhileBusyIsHeldForTheNextIdleEdge) {
  PacingMachine m;
  const CodeOutcome out = m.apply_seq_codes({{337, steer_delay(5)}}, 1000);
  EXPECT_TRUE(out.wait_consumed);
  EXPECT_EQ(m.acted(), 337u);
  EXPECT_EQ(m.held_delay(), 5u);
  m.on_edge(idle(2000));
  EXPECT_EQ(m.next_ping_at(), 302000u);
  EXPECT_EQ(m.poll(62000), std::nullopt);
  EXPECT_EQ(m.poll(302000), Ping{300000});
  EXPECT_EQ(m.next_ping_at(), 362000u);
}

}  // namespace
}  // namespace kelto

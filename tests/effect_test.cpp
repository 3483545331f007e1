/*
 * Checks the statistics that decide whether pings help, from the bottom up: intervals for one
 * share, for the difference of two shares and for a ratio of rates, then the effect per step and
 * over the steps together, then the verdict drawn from it. The last tests start from event
 * histories instead of ready counts and run compute_figures, effect_of and answer in that order,
 * so they also cover how events become counts. No state passes between tests.
 */
#include "history/effect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent_model.hpp"
#include "history_fixture.hpp"
#include "time_units.hpp"

namespace kelto {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// 16:40 UTC on Tuesday 2026-12-15.
constexpr std::uint64_t NOW = 1'797'292'800'000 + (16 * 60 + 40) * MINUTE_MS;

void expect_near(const Estimate& got, const Estimate& want, double within) {
  // Infinite ends need their own branch: infinity less infinity is NaN, and NaN <= within is
  // false, so an open upper bound would fail against itself.
  const auto near = [within](double a, double b) {
    return (std::isinf(a) && std::isinf(b)) || std::abs(a - b) <= within;
  };
  EXPECT_TRUE(near(got.value, want.value)) << got.value << " for " << want.value;
  EXPECT_TRUE(near(got.low, want.low)) << got.low << " for " << want.low;
  EXPECT_TRUE(near(got.high, want.high)) << got.high << " for " << want.high;
}

// Newcombe (1998), "Two-sided confidence intervals for the single
// proportion", Table I, method 3.
TEST(Wilson, MatchesThePublishedIntervals) {
  struct Case {
    std::uint64_t count, of;
    double low, high;
  };
  const Case cases[] = {
      {81, 263, 0.2553, 0.3662}, {15, 148, 0.0624, 0.1605}, {0, 20, 0, 0.1611},
      {1, 29, 0.0061, 0.1718},   {29, 29, 0.8830, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << "/" << c.of);
    const Estimate got = wilson(c.count, c.of);
    // The tolerance is half a unit in the fourth decimal, the last one listed in the cases. The
    // middle value is the plain share, 81/263 = 0.3080 in the first case.
    expect_near(got, {static_cast<double>(c.count) / static_cast<double>(c.of), c.low, c.high},
                0.00005);
  }
  // Never past 0 or 1 by rounding.
  EXPECT_EQ(wilson(0, 1'000'000).low, 0);
  EXPECT_EQ(wilson(1'000'000, 1'000'000).high, 1);
}

// Newcombe (1998), "Interval estimation for the difference between
// independent proportions", Table II, method 10.
TEST(ShareDifference, MatchesNewcombesPublishedIntervals) {
  struct Case {
    std::uint64_t a, a_of, b, b_of;
    double low, high;
  };
  const Case cases[] = {
      {56, 70, 48, 80, 0.0524, 0.3339}, {9, 10, 3, 10, 0.1705, 0.8090},
      {6, 7, 2, 7, 0.0582, 0.8062},     {5, 56, 0, 29, -0.0381, 0.1926},
      {0, 10, 0, 20, -0.1611, 0.2775},  {10, 10, 0, 20, 0.6791, 1},
      {10, 10, 0, 10, 0.6075, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "/" << c.a_of << " - " << c.b << "/" << c.b_of);
    const double value = static_cast<double>(c.a) / static_cast<double>(c.a_of) -
                         static_cast<double>(c.b) / static_cast<double>(c.b_of);
    // The function answers in percentage points while the cases hold fractions, so both the wanted
    // values and the tolerance are scaled by 100. The first case is 56/70 - 48/80 = 0.8 - 0.6,
    // wanted as 20 points with an interval of 5.24 to 33.39.
    expect_near(share_difference_points(c.a, c.a_of, c.b, c.b_of),
                {100 * value, 100 * c.low, 100 * c.high}, 0.005);
  }
}

TEST(RateRatio, HoldsAtSmallCountsAndAtZero) {
  // 20 returns in 10 minutes after, 10 in 10 minutes before: the Wilson
  // interval of 20 of 30, 0.4878 to 0.8078, as odds.
  expect_near(*rate_ratio(20, 10 * MINUTE_MS, 10, 10 * MINUTE_MS), {2, 0.9524, 4.2001}, 0.0001);
  // No return after: no lift, and a bounded upper end.
  const auto none_after = rate_ratio(0, 10 * MINUTE_MS, 8, 10 * MINUTE_MS);
  ASSERT_TRUE(none_after);
  EXPECT_EQ(none_after->value, 0);
  EXPECT_EQ(none_after->low, 0);
  // By the same odds, the upper Wilson end of 0 of 8 is 3.84 / (8 + 3.84) = 0.324, which gives
  // 0.324 / 0.676 = 0.48.
  EXPECT_GT(none_after->high, 0.1);
  EXPECT_LT(none_after->high, 1);
  // No return before: no upper bound, a lower one above 1.
  const auto none_before = rate_ratio(12, 10 * MINUTE_MS, 0, 10 * MINUTE_MS);
  ASSERT_TRUE(none_before);
  EXPECT_EQ(none_before->value, INF);
  EXPECT_EQ(none_before->high, INF);
  // The mirror case: the lower Wilson end of 12 of 12 is 12 / 15.84 = 0.757, or odds of about 3.1.
  EXPECT_GT(none_before->low, 1);
  // With no return on either side there is nothing to compare, and with no time on one side there
  // is no rate, so the result is empty rather than zero or infinite.
  EXPECT_EQ(rate_ratio(0, MINUTE_MS, 0, MINUTE_MS), std::nullopt);
  EXPECT_EQ(rate_ratio(3, 0, 2, MINUTE_MS), std::nullopt);
  EXPECT_EQ(rate_ratio(3, MINUTE_MS, 2, 0), std::nullopt);
}

TEST(PooledRateRatio, WeighsEachStratumAsMantelAndHaenszel) {
  // One stratum: the log interval, exp(±1.96 √(1/20 + 1/10)) about 2.
  const RateStratum one[] = {{20, 10 * MINUTE_MS, 10, 10 * MINUTE_MS}};
  expect_near(*pooled_rate_ratio(one), {2, 0.9362, 4.2727}, 0.0001);
  // Twice the rate after in each stratum, with the time split unlike in
  // each: pooled crudely it reads 3.14, weighed it reads 2.
  const RateStratum two[] = {{40, 20 * MINUTE_MS, 10, 10 * MINUTE_MS},
                             {4, 10 * MINUTE_MS, 4, 20 * MINUTE_MS}};
  // Crudely, 44 returns in 30 minutes against 14 in 30 is 3.14. Weighed by each stratum's share of
  // time it is (40·10/30 + 4·20/30) / (10·20/30 + 4·10/30) = 16/8 = 2.
  EXPECT_NEAR(pooled_rate_ratio(two)->value, 2, 1e-9);
  // With no return before in any stratum, the strata pooled.
  const RateStratum never_before[] = {{5, 10 * MINUTE_MS, 0, 10 * MINUTE_MS},
                                      {7, 10 * MINUTE_MS, 0, 5 * MINUTE_MS}};
  // The weighed denominator would be zero here, so the result must equal that of the plain sums: 5
  // + 7 returns in 20 minutes after, none in 15 before.
  EXPECT_EQ(pooled_rate_ratio(never_before), rate_ratio(12, 20 * MINUTE_MS, 0, 15 * MINUTE_MS));
  EXPECT_EQ(pooled_rate_ratio({}), std::nullopt);
}

// Gives each ping 30 seconds of watched time before it and a full minute after, so the lift comes
// to after_returns / (2 · before_returns): counts_of(100, 50, 5) is 50 in 100 minutes against 5 in
// 50, a ratio of 5. Keep after_returns within pings and held_returned within held, since both
// pairs are read as shares.
StepCounts counts_of(std::uint64_t pings, std::uint64_t after_returns, std::uint64_t before_returns,
                     std::uint64_t held = 0, std::uint64_t held_returned = 0) {
  StepCounts counts;
  counts.pings = pings;
  counts.returned = after_returns;
  counts.before_returns = before_returns;
  counts.before_ms = pings * 30'000;
  counts.after_returns = after_returns;
  counts.after_ms = pings * MINUTE_MS;
  counts.held = held;
  counts.held_returned = held_returned;
  return counts;
}

// The other steps stay at zero, so the figure over all steps must agree with the first step's; the
// tests below rely on that.
Totals with_first_step(const StepCounts& counts) {
  Totals totals;
  totals.steps[static_cast<std::size_t>(PingStep::First)] = counts;
  return totals;
}

TEST(EffectOf, SaysTooFewToTellUnderItsMinimums) {
  struct Case {
    const char* name;
    StepCounts counts;
    bool lift, holdout;
  };
  // Returns before and after count together towards the minimum: 5 and MIN_LIFT_RETURNS - 6 fall
  // one short, 5 and MIN_LIFT_RETURNS - 5 just reach it. Each boundary is tried from both sides,
  // and the lift can be known while the holdout is not.
  const Case cases[] = {
      {"too few pings", counts_of(MIN_LIFT_PINGS - 1, 9, 9), false, false},
      {"too few returns", counts_of(MIN_LIFT_PINGS, 5, MIN_LIFT_RETURNS - 6), false, false},
      {"enough for the lift", counts_of(MIN_LIFT_PINGS, 5, MIN_LIFT_RETURNS - 5), true, false},
      {"too few held back", counts_of(40, 20, 5, MIN_HOLDOUT_PINGS - 1, 2), true, false},
      {"enough of both", counts_of(40, 20, 5, MIN_HOLDOUT_PINGS, 2), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Effect effect = effect_of(with_first_step(c.counts));
    const StepEffect& first = effect.steps[static_cast<std::size_t>(PingStep::First)];
    // Two layers of optional: lift is there when the step has a baseline at all, ratio only when
    // there are enough pings and returns to work it out.
    EXPECT_EQ(first.lift->ratio.has_value(), c.lift);
    EXPECT_EQ(effect.all.lift->ratio.has_value(), c.lift);
    EXPECT_EQ(first.holdout.difference_points.has_value(), c.holdout);
    EXPECT_EQ(effect.all.holdout.difference_points.has_value(), c.holdout);
    EXPECT_EQ(first.pings, c.counts.pings);
    ASSERT_TRUE(first.share);
    EXPECT_EQ(*first.share, wilson(c.counts.returned, c.counts.pings));
  }
  // The pings that end a delay have no baseline; without pings, no share.
  const Effect none = effect_of(Totals{});
  EXPECT_EQ(none.steps[static_cast<std::size_t>(PingStep::AfterDelay)].lift, std::nullopt);
  EXPECT_EQ(none.all.share, std::nullopt);
}

TEST(Answer, LetsTheHoldoutLeadAndNamesTheStepsThatShowNothing) {
  Totals lift_only = with_first_step(counts_of(100, 50, 5));
  // 4 returns in 30 minutes against 6 in 15 is a ratio of 0.33, so this step shows nothing while
  // the first one, at 5, carries the answer.
  lift_only.steps[static_cast<std::size_t>(PingStep::Repeat)] = counts_of(30, 4, 6);
  Totals randomized = lift_only;
  // Sent 50 of 100 against held back 4 of 40 is +40 points. The Repeat step stays in these totals,
  // yet the answer no longer names it once the holdout leads.
  randomized.steps[static_cast<std::size_t>(PingStep::First)] = counts_of(100, 50, 5, 40, 4);
  // 5 of 100 against 30 of 40 is -70 points. Only such a randomized comparison may yield Hinders;
  // the last case below has a lift of 0.06 and still gets NoSign.
  Totals harmful = with_first_step(counts_of(100, 5, 5, 40, 30));
  struct Case {
    const char* name;
    Totals totals;
    Answer want;
  };
  const Case cases[] = {
      {"nothing yet", Totals{}, {Finding::TooFew, false, {}}},
      {"the lift, with a step that shows nothing",
       lift_only,
       {Finding::Helps, false, {PingStep::Repeat}}},
      {"the holdout leads", randomized, {Finding::Helps, true, {}}},
      {"the holdout says the pings hold the agent back", harmful, {Finding::Hinders, true, {}}},
      {"a lift below 1 is no sign of harm",
       with_first_step(counts_of(100, 5, 40)),
       {Finding::NoSign, false, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(effect_of(c.totals)), c.want);
  }
}

// The UTC calendar keeps the day boundaries independent of the time zone of the machine running
// the tests.
Figures figures_of(const std::vector<HistoryEvent>& events) {
  return compute_figures(events, NOW, testing_util::utc_calendar());
}

// Histories with known answers, from the simulated agent.
TEST(Effect, FindsTheLiftOfPingsThatBringTheAgentBack) {
  testing_util::AgentModel model;
  // Equal early and late rates remove any effect of idle age, so the lift found can come only from
  // ping_factor. The bound of 5 sits far below the modelled 20 to leave room for chance.
  model.early_per_min = model.late_per_min = 0.05;
  model.ping_factor = 20;
  const Effect effect = effect_of(figures_of(simulated_history(model, NOW, 14, 7)).last_30);
  ASSERT_TRUE(effect.all.lift->ratio);
  EXPECT_GT(effect.all.lift->ratio->low, 5);
  const auto& first = effect.steps[static_cast<std::size_t>(PingStep::First)];
  ASSERT_TRUE(first.lift->ratio);
  EXPECT_GT(first.lift->ratio->low, 5);
  EXPECT_EQ(answer(effect).finding, Finding::Helps);
}

TEST(Effect, FindsNoLiftWhenReturnsAreSpreadEvenlyOverIdleAge) {
  testing_util::AgentModel model;  // a flat rate; pings do nothing
  const Figures figures = figures_of(simulated_history(model, NOW, 14, 7));
  const Effect effect = effect_of(figures.last_30);
  ASSERT_TRUE(effect.all.lift->ratio);
  EXPECT_LT(effect.all.lift->ratio->low, 1);
  EXPECT_GT(effect.all.lift->ratio->high, 1);
  // Shows that the verdict below is NoSign on ample data, not a disguised TooFew.
  EXPECT_GT(figures.last_30.pings, 1000u);
  EXPECT_EQ(answer(effect).finding, Finding::NoSign);
}

TEST(Effect, ComparesTheSharesAfterSentAndHeldBackPings) {
  // 20 stretches with the first ping sent, 15 of them back 20 s after it;
  // 20 with it held back, 5 of them back as soon.
  std::vector<HistoryEvent> events{Started{NOW - 10 * 3'600'000, "0.8.0", "ada"}};
  for (unsigned i = 0; i < 40; ++i) {
    // Stretches start ten minutes apart and last under three, so none overlap, and the last one
    // starts two and a half hours before NOW.
    const std::uint64_t from = NOW - 9 * 3'600'000 + i * 10 * MINUTE_MS;
    const bool held = i % 2 == 1;
    if (held) {
      events.push_back(PingHeld{from + MINUTE_MS, 1});
    } else {
      events.push_back(PingSent{from + MINUTE_MS, 1});
    }
    // Of the odd, held-back stretches, 1, 9, 17, 25 and 33 come back: 5 of 20. Of the even, sent
    // ones, all but 0, 8, 16, 24 and 32 do: 15 of 20. The others end 100 s after the ping, outside
    // the minute that counts.
    const bool back = held ? i % 8 == 1 : i % 8 != 0;
    events.push_back(StretchEnded{from, from + MINUTE_MS + (back ? 20'000 : 100'000), true});
  }
  const Effect effect = effect_of(figures_of(events).last_7);
  const HoldoutFigure& holdout = effect.all.holdout;
  EXPECT_EQ(holdout.sent, 20u);
  EXPECT_EQ(holdout.sent_returned, 15u);
  EXPECT_EQ(holdout.held, 20u);
  EXPECT_EQ(holdout.held_returned, 5u);
  ASSERT_TRUE(holdout.difference_points);
  // Newcombe's interval of 15/20 less 5/20.
  expect_near(*holdout.difference_points, {50, 19.07, 69.54}, 0.01);
  EXPECT_EQ(answer(effect), (Answer{Finding::Helps, true, {}}));
}

TEST(Effect, FindsTheEffectOfPingsInARandomizedHoldout) {
  testing_util::AgentModel model;
  // Falling rates bias the before-and-after lift against the ping, but sent and held-back pings
  // meet the same idle ages, so the holdout still finds the effect.
  model.early_per_min = 2;  // short pauses early, fewer returns as a stretch ages
  model.early_ms = 30'000;
  model.late_per_min = 0.1;
  model.ping_factor = 4;
  model.holdout_percent = 30;
  const Effect effect = effect_of(figures_of(simulated_history(model, NOW, 14, 11)).last_30);
  ASSERT_TRUE(effect.all.holdout.difference_points);
  EXPECT_GT(effect.all.holdout.difference_points->low, 0);
  EXPECT_TRUE(answer(effect).randomized);
  EXPECT_EQ(answer(effect).finding, Finding::Helps);
}

}  // namespace
}  // namespace kelto

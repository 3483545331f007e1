#include "history/figures_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "figures_sample.hpp"
#include "history_fixture.hpp"
#include "time_units.hpp"

namespace kelto {
namespace {

using nlohmann::json;

using testing_util::SAMPLE_TODAY_MS;
// 16:00 on the sample's Tuesday.
constexpr std::uint64_t REPORT_NOW = SAMPLE_TODAY_MS + 16 * HOUR_MS;

// A morning of stretches with a ping a minute in, back 20 s after it: the
// lift has no return before a ping to weigh against, and no upper bound.
// Then a wait on the owner that has not ended.
Figures morning() {
  std::vector<HistoryEvent> events{Started{SAMPLE_TODAY_MS + 8 * 60 * MINUTE_MS, "0.8.0", "ada"}};
  for (std::uint64_t i = 0; i < 30; ++i) {
    const std::uint64_t from = SAMPLE_TODAY_MS + 9 * 60 * MINUTE_MS + i * 5 * MINUTE_MS;
    events.push_back(PingSent{from + MINUTE_MS, 1});
    events.push_back(StretchEnded{from, from + MINUTE_MS + 20'000, true});
  }
  events.push_back(Folded{SAMPLE_TODAY_MS + 12 * 60 * MINUTE_MS, "ci_run", 60,
                          SAMPLE_TODAY_MS + 11 * 60 * MINUTE_MS + 80'000, FiledBy::Agent});
  events.push_back(Paused{SAMPLE_TODAY_MS + 15 * 60 * MINUTE_MS, FiledBy::Agent});
  return compute_figures(events, REPORT_NOW, testing_util::utc_calendar(), 7);
}

// Every member named `*_ms` holds a whole number of ms or null.
void expect_ms_are_whole(const json& value, const std::string& path) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key.ends_with("_ms")) {
        EXPECT_TRUE(member.is_number_unsigned() || member.is_null()) << path << "." << key;
      }
      expect_ms_are_whole(member, path + "." + key);
    }
  } else if (value.is_array()) {
    for (const auto& member : value) expect_ms_are_whole(member, path + "[]");
  }
}

TEST(FiguresJson, HoldsTheFiguresForOtherTools) {
  const std::string text = figures_json(morning(), "ada", "0.8.0");
  ASSERT_TRUE(text.ends_with("}\n"));
  const json doc = json::parse(text);
  EXPECT_EQ(doc["format"], 1);
  EXPECT_EQ(doc["owner"], "ada");
  EXPECT_EQ(doc["reward_window_ms"], 60'000);
  EXPECT_EQ(doc["waiting_on_owner_since_ms"], SAMPLE_TODAY_MS + 15 * 60 * MINUTE_MS);
  expect_ms_are_whole(doc, "");

  const json& week = doc["last_7"];
  EXPECT_EQ(week["pings"], 30);
  EXPECT_EQ(week["answered"], 30);
  EXPECT_EQ(week["returned"], 30);
  EXPECT_EQ(week["returned_share"], 1.0);
  EXPECT_EQ(week["median_return_ms"], 20'000);
  EXPECT_EQ(week["classes"], json::parse(R"([{"class":"ci_run","idle_ms":60000}])"));
  EXPECT_EQ(week["answer"]["finding"], "helps");
  EXPECT_EQ(week["answer"]["randomized"], false);
  const json& lift = week["lift"];
  EXPECT_EQ(lift["enough"], true);
  EXPECT_EQ(lift["before_returns"], 0);
  EXPECT_EQ(lift["before_ms"], 30 * 30'000);
  EXPECT_EQ(lift["after_returns"], 30);
  EXPECT_EQ(lift["after_ms"], 30 * 20'000);
  EXPECT_TRUE(lift["ratio"].is_null());  // no return before: unbounded
  EXPECT_TRUE(lift["high"].is_null());
  EXPECT_GT(lift["low"].get<double>(), 1);
  EXPECT_EQ(week["holdout"]["enough"], false);
  EXPECT_EQ(week["holdout"]["held"], 0);

  ASSERT_EQ(week["steps"].size(), PING_STEPS);
  EXPECT_EQ(week["steps"][0]["step"], "60s");
  EXPECT_EQ(week["steps"][0]["pings"], 30);
  EXPECT_EQ(week["steps"][4]["step"], "after_delay");
  EXPECT_TRUE(week["steps"][4]["lift"].is_null());

  EXPECT_EQ(doc["previous_7"]["pings"], 0);
  EXPECT_EQ(doc["previous_7"]["answer"]["finding"], "too_few");
  ASSERT_EQ(doc["days"].size(), 7u);
  const json& today = doc["days"].back();
  EXPECT_EQ(today["date"], "2026-12-15");
  EXPECT_EQ(today["ran"], true);
  EXPECT_EQ(today["pings"], 30);
  EXPECT_EQ(today["owner_wait_ms"], 0);  // the wait's stretch has not ended: read from the file
  EXPECT_EQ(doc["days"].front()["ran"], false);
  EXPECT_EQ(doc["days"].front()["off_ms"], 24 * 60 * MINUTE_MS);
}

TEST(FiguresJson, KeepsANameThatIsNoUtf8Readable) {
  const json doc = json::parse(figures_json(Figures{}, "a\xff", "0.8.0"));
  EXPECT_EQ(doc["owner"], "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kelto

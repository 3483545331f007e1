/*
 * Turns worked-out figures into one JSON text, built from nested objects by a chain of helpers.
 * figures_json writes the members about the whole history, then calls span_json for the three
 * spans and for each day; span_json joins a span's totals to the effect worked out from them.
 * Objects keep insertion order, so the order of the assignments is the order of the output.
 * Missing values are mostly written as null, which keeps their keys present.
 */
#include "history/figures_json.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "history/effect.hpp"

namespace kelto {

namespace {

using Json = nlohmann::ordered_json;

// Indexed by the numeric value of PingStep, so the order here must follow the enum's. The texts
// are values in the output.
constexpr std::string_view STEP_NAMES[] = {"60s", "120s", "300s", "900s", "after_delay"};

std::string_view step_name(PingStep step) { return STEP_NAMES[static_cast<std::size_t>(step)]; }

// TooFew leaves the switch and shares the final return, which also catches a value outside the
// four enumerators.
std::string_view finding_name(Finding finding) {
  switch (finding) {
    case Finding::Helps:
      return "helps";
    case Finding::NoSign:
      return "no_sign";
    case Finding::Hinders:
      return "hinders";
    case Finding::TooFew:
      break;
  }
  return "too_few";
}

// A number, or null where there is none or it is unbounded.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Keeps the key with null when the optional is empty, so absence is told apart from zero.
template <typename T>
Json maybe(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A figure and its 95 % interval under names ending in `suffix`.
void put_estimate(Json& out, const std::optional<Estimate>& estimate, std::string_view name,
                  std::string_view suffix) {
  // With name "returned" and suffix "_share" the keys are returned_share, low_share and
  // high_share; with an empty suffix they are the name itself, low and high.
  const std::string end(suffix);
  out[std::string(name) + end] = estimate ? number(estimate->value) : Json(nullptr);
  out["low" + end] = estimate ? number(estimate->low) : Json(nullptr);
  out["high" + end] = estimate ? number(estimate->high) : Json(nullptr);
}

Json lift_json(const LiftFigure& lift) {
  Json out = Json::object();
  // Tells the two kinds of null apart: with enough false there is no estimate, while enough true
  // with a null high means an upper bound that is not finite.
  out["enough"] = lift.ratio.has_value();
  put_estimate(out, lift.ratio, "ratio", "");
  out["pings"] = lift.pings;
  out["before_returns"] = lift.before_returns;
  out["before_ms"] = lift.before_ms;
  out["after_returns"] = lift.after_returns;
  out["after_ms"] = lift.after_ms;
  return out;
}

Json holdout_json(const HoldoutFigure& holdout) {
  Json out = Json::object();
  out["enough"] = holdout.difference_points.has_value();
  put_estimate(out, holdout.difference_points, "difference", "_points");
  out["sent"] = holdout.sent;
  out["sent_returned"] = holdout.sent_returned;
  out["held"] = holdout.held;
  out["held_returned"] = holdout.held_returned;
  return out;
}

Json step_json(const StepEffect& step) {
  Json out = Json::object();
  // The key is left out, not null, when the entry stands for no single step.
  if (step.step) out["step"] = step_name(*step.step);
  out["pings"] = step.pings;
  out["returned"] = step.returned;
  // The suffix keeps this apart from the count above: with an empty one the share would overwrite
  // "returned".
  put_estimate(out, step.share, "returned", "_share");
  out["median_return_ms"] = maybe(step.median_return_ms);
  // Null means the step has no lift figure; an object with enough false means there are counts but
  // no ratio.
  out["lift"] = step.lift ? lift_json(*step.lift) : Json(nullptr);
  out["holdout"] = holdout_json(step.holdout);
  return out;
}

Json answer_json(const Answer& said) {
  Json out = Json::object();
  out["finding"] = finding_name(said.finding);
  out["randomized"] = said.randomized;
  Json silent = Json::array();
  for (const PingStep step : said.silent_steps) silent.push_back(step_name(step));
  out["silent_steps"] = std::move(silent);
  return out;
}

Json totals_json(const Totals& totals) {
  Json out = Json::object();
  out["length_ms"] = totals.length_ms;
  out["busy_ms"] = totals.busy_ms;
  out["idle_ms"] = totals.idle_ms;
  out["off_ms"] = totals.off_ms();
  out["owner_wait_ms"] = totals.owner_ms;
  out["filed_ms"] = totals.filed_ms();
  out["unclassified_ms"] = totals.unclassified_ms();
  Json classes = Json::array();
  // Each class becomes an object of its own inside an array, so class names are values and cannot
  // clash with keys.
  for (const auto& [name, ms] : totals.class_ms)
    classes.push_back({{"class", name}, {"idle_ms", ms}});
  out["classes"] = std::move(classes);
  out["stretches"] = totals.stretches;
  out["longest_ms"] = totals.longest_ms;
  out["pings"] = totals.pings;
  out["answered"] = totals.answered;
  out["median_answered_return_ms"] = maybe(totals.median_return_ms());
  out["p90_answered_return_ms"] = maybe(totals.p90_return_ms());
  out["held"] = totals.held;
  return out;
}

// A span's totals, then what its pings did.
Json span_json(const Totals& totals) {
  Json out = totals_json(totals);
  const Effect effect = effect_of(totals);
  out["answer"] = answer_json(answer(effect));
  // The figures over all steps are built as a step entry, then lifted into the span itself.
  // "pings" is not copied, as the totals have already written it.
  Json all = step_json(effect.all);
  out["returned"] = all["returned"];
  // Indexing a missing key adds null instead of failing, so a key renamed in step_json must be
  // renamed here too.
  for (const char* name : {"returned_share", "low_share", "high_share", "median_return_ms"}) {
    out[name] = all[name];
  }
  out["lift"] = all["lift"];
  out["holdout"] = all["holdout"];
  Json steps = Json::array();
  for (const StepEffect& step : effect.steps) steps.push_back(step_json(step));
  out["steps"] = std::move(steps);
  return out;
}

}  // namespace

std::string figures_json(const Figures& figures, const std::string& owner,
                         const std::string& version) {
  Json out = Json::object();
  out["format"] = FIGURES_JSON_FORMAT;
  out["owner"] = owner;
  out["version"] = version;
  out["now_ms"] = figures.now_ms;
  out["first_event_ms"] = maybe(figures.first_ms);
  out["events"] = figures.events;
  out["reward_window_ms"] = REWARD_WINDOW_MS;
  out["baseline_window_ms"] = BASELINE_WINDOW_MS;
  out["first_baseline_window_ms"] = FIRST_BASELINE_WINDOW_MS;
  out["waiting_on_owner_since_ms"] = maybe(figures.owner_wait_since_ms);
  out["last_7"] = span_json(figures.last_7);
  out["previous_7"] = span_json(figures.previous_7);
  out["last_30"] = span_json(figures.last_30);
  Json days = Json::array();
  for (const DayFigures& day : figures.days) {
    Json shown = Json::object();
    shown["date"] = day.day.date;
    shown["start_ms"] = day.day.start_ms;
    shown["end_ms"] = day.day.end_ms;
    shown["ran"] = day.ran;
    // Merges the span's members into the day's object after date, start_ms, end_ms and ran; a key
    // of the same name would replace the one set above.
    shown.update(span_json(day.totals));
    days.push_back(std::move(shown));
  }
  out["days"] = std::move(days);
  // A name that is no valid UTF-8 is kept readable rather than failing.
  return out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace kelto

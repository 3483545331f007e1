/*
 * Keeps the registry of wait classes and converts the whole owner state to and from JSON text.
 * Classifying folds a duration into a class's running mean, and retiring takes classes out and
 * reports which names matched. Reading goes through a strict parse and then a shape check, and a
 * failure in either gives the default state with a reason. The remaining functions word the
 * answers to a retire and the registry's status.
 */
#include "state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "duration.hpp"
#include "echo.hpp"
#include "prefix.hpp"
#include "text.hpp"

namespace kelto {

bool valid_class_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (const char c : name) {
    // Compared byte by byte, so capitals, hyphens and every byte of a non-ASCII character are
    // refused. A digit or an underscore may come first.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Returns a copy of the class as it stands after the fold, so later changes to the registry do not
// reach it. Only a new name can push another class out; a known one is updated even when the
// registry is full.
ClassStat OwnerState::classify(const std::string& name, std::uint64_t secs, std::uint64_t now) {
  if (!registry.contains(name) && registry.size() >= CLASS_CAP) {
    // The stalest class goes; the map walks names in byte order, so a strict
    // comparison keeps the first name among equally stale ones.
    auto stalest = registry.begin();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
      if (it->second.last_classified_ms < stalest->second.last_classified_ms) stalest = it;
    }
    registry.erase(stalest);
  }
  ClassStat& stat = registry[name];
  stat.count += 1;
  // The mean moves by its distance to secs divided by the new count, so no sum has to be stored.
  // The count must go up first: a new class divides by 1 and takes secs as its mean, and a class
  // at count 2 and mean 30 given 60 becomes count 3 and mean 30 + 30/3 = 40.
  stat.mean_secs += (static_cast<double>(secs) - stat.mean_secs) / static_cast<double>(stat.count);
  stat.last_classified_ms = now;
  return stat;
}

// Names are handled one at a time against the shrinking registry, so a name given twice is removed
// the first time and unmatched the second.
RetireResult OwnerState::retire(const std::vector<std::string>& names) {
  RetireResult result;
  for (const auto& name : names) {
    const auto found = registry.find(name);
    if (found == registry.end()) {
      result.unmatched.push_back(name);
      continue;
    }
    // The stat is copied out before the erase, which ends the life of what found points to.
    result.removed.emplace_back(name, found->second);
    registry.erase(found);
  }
  return result;
}

namespace {

std::string removed_line(const std::string& name, const ClassStat& stat) {
  return fmt::format("retired {} (~{} ×{})", echo_cut(name),
                     precise_duration(round_mean_secs(stat.mean_secs)), stat.count);
}

// With 23 names, 20 are listed and "; and 3 more names with no class" follows. An empty list gives
// an empty string.
std::string unmatched_lines(const std::vector<std::string>& unmatched) {
  const std::size_t listed = std::min(unmatched.size(), LISTED_UNMATCHED);
  std::string out;
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) out += "; ";
    out += fmt::format("no class named {}", echo_cut(unmatched[i]));
  }
  if (const std::size_t more = unmatched.size() - listed; more > 0) {
    out += fmt::format("; and {} more name{} with no class", more, more == 1 ? "" : "s");
  }
  return out;
}

}  // namespace

RenderedState render_state_checked(const OwnerState& state) {
  // ordered_json keeps members in insertion order: registry before acted_seq,
  // and count, mean_secs, last_classified_ms inside each class.
  nlohmann::ordered_json registry = nlohmann::ordered_json::object();
  for (const auto& [name, stat] : state.registry) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["count"] = stat.count;
    entry["mean_secs"] = stat.mean_secs;
    entry["last_classified_ms"] = stat.last_classified_ms;
    registry[name] = std::move(entry);
  }
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["registry"] = std::move(registry);
  doc["acted_seq"] = state.acted_seq ? nlohmann::ordered_json(*state.acted_seq) : nullptr;
  // dump throws on a string that is not valid UTF-8; the message becomes the error and the text
  // stays empty.
  try {
    return {doc.dump(2), {}};
  } catch (const nlohmann::ordered_json::exception& e) {
    return {{}, e.what()};
  }
}

namespace {

// Parses strictly: a member named twice in any object rejects the whole text,
// which the JSON reader alone would accept by keeping the last one; then
// repeated is set.
std::optional<nlohmann::json> parse_unique(std::string_view text, bool& repeated) {
  // One set of names for each object still open, innermost last. The same name in two different
  // objects is therefore no repeat: {"a":{"x":1},"b":{"x":2}} passes, while {"x":1,"x":2} does
  // not.
  std::vector<std::set<std::string>> open_objects;
  repeated = false;
  auto on_event = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty() && parsed.is_string()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    // True keeps the value just parsed. A repeat is only noted here and the parse goes on, so that
    // broken JSON further along is still reported as such.
    return true;
  };
  auto doc = nlohmann::json::parse(text, on_event, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    repeated = false;  // not JSON at all comes first
    return std::nullopt;
  }
  if (repeated) return std::nullopt;
  return doc;
}

// All or nothing: one malformed class rejects the whole document. A missing registry or a missing
// or null acted_seq is accepted and leaves the default, and members with other names are ignored.
std::optional<OwnerState> decode_state(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  OwnerState state;
  if (const auto seq = doc.find("acted_seq"); seq != doc.end() && !seq->is_null()) {
    if (!seq->is_number_unsigned()) return std::nullopt;
    state.acted_seq = seq->get<std::uint64_t>();
  }
  const auto registry = doc.find("registry");
  if (registry == doc.end()) return state;
  if (!registry->is_object()) return std::nullopt;
  for (const auto& [name, entry] : registry->items()) {
    if (!entry.is_object()) return std::nullopt;
    const auto count = entry.find("count");
    const auto mean = entry.find("mean_secs");
    const auto last = entry.find("last_classified_ms");
    if (count == entry.end() || mean == entry.end() || last == entry.end()) return std::nullopt;
    // Counts and instants must be whole and not negative, so -1 and 3.0 are both refused; the mean
    // may be any JSON number.
    if (!count->is_number_unsigned() || !mean->is_number() || !last->is_number_unsigned()) {
      return std::nullopt;
    }
    state.registry.emplace(name, ClassStat{count->get<std::uint64_t>(), mean->get<double>(),
                                           last->get<std::uint64_t>()});
  }
  return state;
}

}  // namespace

OwnerState read_state(std::string_view text) { return read_state_checked(text).state; }

ReadState read_state_checked(std::string_view text) {
  try {
    bool repeated = false;
    const auto doc = parse_unique(text, repeated);
    if (!doc) return {{}, repeated ? "a member is named twice" : "not JSON"};
    auto state = decode_state(*doc);
    if (!state) return {{}, "not a state file"};
    return {std::move(*state), ""};
  } catch (...) {
    // Out of memory on a huge file: still only the default state.
    return {{}, "too big to read"};
  }
}

// Removed classes come first, then the unmatched names. first tracks whether anything has been
// written, so that "; " stands only between parts.
std::string retire_answer(const RetireResult& result) {
  std::string out = fmt::format("{} ", KELTO_PREFIX);
  bool first = true;
  for (const auto& [name, stat] : result.removed) {
    if (!first) out += "; ";
    out += removed_line(name, stat);
    first = false;
  }
  if (!result.unmatched.empty()) {
    if (!first) out += "; ";
    out += unmatched_lines(result.unmatched);
  }
  return out;
}

std::string retire_refusal(const std::vector<std::string>& unmatched) {
  return unmatched_lines(unmatched);
}

std::string status_suffix(const OwnerState& state) {
  const auto n = state.registry.size();
  return fmt::format(
      " {} class{} in the registry. Classify a shown checkpoint with `classify <id>-<sub> <name>` "
      "or `!!classify=<id>-<sub>:<name>!!`; `retire \"<names>\"` removes classes.",
      n, n == 1 ? "" : "es");
}

}  // namespace kelto

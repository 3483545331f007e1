// state: the persisted owner state, the class registry with running means and
// the code watermark, in one JSON file per owner.
// Owns the class-name rule, folding and retiring classes, their texts, the
// state file's format and the file name an owner gets; reading and writing
// the file lives with the host link (main/state_file.hpp). Durations folded
// into classes are whole seconds; instants are ms since the Unix epoch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto {

constexpr std::size_t CLASS_CAP = 50;

struct ClassStat {
  std::uint64_t count = 0;
  double mean_secs = 0.0;
  std::uint64_t last_classified_ms = 0;
  bool operator==(const ClassStat&) const = default;
};

struct RetireResult {
  std::vector<std::pair<std::string, ClassStat>> removed;  // in the order named
  std::vector<std::string> unmatched;                      // in the order named
  bool operator==(const RetireResult&) const = default;
};

struct OwnerState {
  std::map<std::string, ClassStat> registry;  // std::string orders by bytes
  std::optional<std::uint64_t> acted_seq;

  // Folds secs into the class, creating it (evicting the stalest when full).
  ClassStat classify(const std::string& name, std::uint64_t secs, std::uint64_t now);
  RetireResult retire(const std::vector<std::string>& names);

  bool operator==(const OwnerState&) const = default;
};

// snake_case: 1 to 32 bytes of [a-z0-9_].
bool valid_class_name(std::string_view name);

// The state in a file's text. Never fails: any problem gives the default
// state.
OwnerState read_state(std::string_view text);
// The same, saying why a text holds no state: "not JSON", "a member is
// named twice", "not a state file" (JSON of another shape) or "too big to
// read".
struct ReadState {
  OwnerState state;   // the default state when error is set
  std::string error;  // empty when state came from the text
};
ReadState read_state_checked(std::string_view text);
// The file text exactly as it is saved, or the JSON writer's reason when
// the state cannot be written (a class name that is not UTF-8).
struct RenderedState {
  std::string text;
  std::string error;  // empty when text holds the file
};
RenderedState render_state_checked(const OwnerState& state);

// The texts of a retire. Both list at most LISTED_UNMATCHED unmatched names
// and count the rest, and cut every name they show (echo_cut), so that a
// retire naming thousands of names is still answered.
constexpr std::size_t LISTED_UNMATCHED = 20;
std::string retire_answer(const RetireResult& result);
std::string retire_refusal(const std::vector<std::string>& unmatched);
std::string status_suffix(const OwnerState& state);

}  // namespace kelto

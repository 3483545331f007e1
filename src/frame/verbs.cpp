/*
 * Turns an opened shell_command frame into one ShellCommand value and words refusals for the
 * owner. decode_command reads the op from the frame's head, unescapes the body and hands both to
 * decode_verb, which picks a decoder by the exact op. To the decoders a missing argument and one
 * of the wrong type look the same. An unknown op or unusable arguments come back as a Reject with
 * a reason, while nullopt means that the line is no shell_command frame or names no op.
 */
#include "frame/verbs.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "digest.hpp"
#include "echo.hpp"
#include "json_read.hpp"
#include "prefix.hpp"
#include "state.hpp"
#include "text.hpp"

namespace kelto {
namespace {

using nlohmann::json;

// Null also when args is no object, such as a bare array or number, so a decoder has one case to
// handle. The pointer leads into args and must not outlive it.
const json* lookup(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

const std::string* string_at(const json& args, const char* key) {
  const json* value = lookup(args, key);
  return value ? value->get_ptr<const std::string*>() : nullptr;
}

// Whole minutes: a non-negative JSON integer (not written with a decimal
// point or an exponent, which parse as floating point) or a string holding one.
std::optional<std::uint32_t> whole_minutes(const json& args) {
  const json* minutes = lookup(args, "minutes");
  if (minutes == nullptr) return std::nullopt;
  std::optional<std::uint64_t> value;
  if (minutes->is_number_unsigned()) {
    value = minutes->get<std::uint64_t>();
  } else if (minutes->is_number_integer()) {
    // `-0` is the only non-negative integer that parses as signed.
    if (minutes->get<std::int64_t>() == 0) value = 0;
  } else if (const auto* text = minutes->get_ptr<const std::string*>()) {
    value = parse_digits(skip_plus(trim(*text)));
  }
  // Value is still empty here for input such as -5 or 2.5. The bound comes before the cast because
  // 4294967296 would narrow to 0.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

ShellCommand reject(std::string_view verb, std::string reason) {
  return Reject{std::string(verb), std::move(reason)};
}

ShellCommand decode_classify(std::string_view verb, const json& args) {
  const auto* id_text = string_at(args, "id");
  const auto* name_text = string_at(args, "name");
  const std::string_view id = id_text ? trim(*id_text) : std::string_view{};
  const std::string_view name = name_text ? trim(*name_text) : std::string_view{};
  if (id.empty() || name.empty()) {
    return reject(
        verb, "needs a checkpoint designator and a class name, e.g. `classify abc234-2 ci_run`");
  }
  // The name is checked before the designator, so when both are malformed the refusal speaks of
  // the name.
  if (!valid_class_name(name)) {
    return reject(verb, fmt::format("`{}` is not a class name — snake_case [a-z0-9_], ≤32 chars",
                                    echo_cut(name)));
  }
  auto designator = parse_designator(id);
  if (!designator) {
    return reject(verb,
                  fmt::format("`{}` is not a checkpoint designator — the form is `<id>-<sub>`, "
                              "e.g. `abc234-2`",
                              echo_cut(id)));
  }
  // name is a view into args, which decode_verb destroys on return, so the command takes its own
  // copy.
  return Classify{std::move(designator->id), designator->sub, std::string(name)};
}

ShellCommand decode_retire(std::string_view verb, const json& args) {
  std::vector<std::string> names;
  if (const auto* text = string_at(args, "names")) {
    for (const std::string_view name : split_whitespace(*text)) names.emplace_back(name);
  }
  if (names.empty())
    return reject(verb, "needs one or more class names, e.g. `retire \"ci_run peer_wait\"`");
  return Retire{std::move(names)};
}

}  // namespace

ShellCommand decode_verb(std::string_view verb, std::string_view args_text) {
  // These two return before the parse, so their body is not read, whatever it holds.
  if (verb == "pause") return Control{Pause{}};
  if (verb == "status") return Status{};
  const json args = parse_json_bounded(args_text);
  if (verb == "delay") {
    const auto minutes = whole_minutes(args);
    if (!minutes) return reject(verb, "needs whole minutes, e.g. `delay 30`");
    return Control{Delay{*minutes}};
  }
  if (verb == "classify") return decode_classify(verb, args);
  if (verb == "extend")
    return reject(verb, "extend was retired in 0.5.0 — wait now extends the live stretch");
  if (verb == "retire") return decode_retire(verb, args);
  return reject(verb, "unknown op");
}

std::optional<ShellCommand> decode_command(const RelayedLine& line) {
  if (line.type != RelayedType::ShellCommand) return std::nullopt;
  const auto op = frame_attr(line.frame.head, "op");
  // Without an op there is no verb for a Reject to name, so the line counts as no command.
  if (!op) return std::nullopt;
  return decode_verb(*op, unescape_body(line.frame.body));
}

std::string refusal_text(std::string_view op, std::string_view reason) {
  std::string text = fmt::format("{} refused ", KELTO_PREFIX);
  text.append(echo_cut(op));
  text.append(": ");
  text.append(reason);
  return text;
}

}  // namespace kelto

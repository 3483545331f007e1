// frame: the owner's shell-command verbs. Decodes a relayed shell_command
// frame into a pacing control, a classify, a status request, a retire or a
// refusal, and words refusals for the owner. Acting on a verb is the
// drain's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frame/grammar.hpp"
#include "frame/stamp.hpp"
#include "machine.hpp"

namespace kelto {

struct Control {
  Steering steering;
  bool operator==(const Control&) const = default;
};
struct Status {
  bool operator==(const Status&) const = default;
};
struct Retire {
  std::vector<std::string> names;
  bool operator==(const Retire&) const = default;
};
struct Reject {
  std::string op;  // the verb exactly as received
  std::string reason;
  bool operator==(const Reject&) const = default;
};
using ShellCommand = std::variant<Control, Classify, Status, Retire, Reject>;

// None unless the line is a stamped shell_command frame with an op.
std::optional<ShellCommand> decode_command(const RelayedLine& line);
ShellCommand decode_verb(std::string_view verb, std::string_view args_text);
// The refusal message for the owner, with a long op cut by echo_cut. The
// reasons of decode_verb cut the input they repeat the same way, so that no
// refusal outgrows what one message can carry.
std::string refusal_text(std::string_view op, std::string_view reason);

}  // namespace kelto

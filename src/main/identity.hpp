// identity: who this instance is and who it talks to. Reads the owner and
// the instance id from the host's bind answer and the command line,
// recognises the host's verdict that the link token is dead, and builds the
// argument list of every message sent to the owner. Pure text functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/host_commands.hpp"
#include "text.hpp"

namespace kelto {

struct Identity {
  std::optional<std::string> owner;
  std::optional<std::string> id;
  bool operator==(const Identity&) const = default;
};

// The command line, read once at entry.
struct Options {
  std::string link;    // the link token
  Identity overrides;  // `--owner` and `--id`, which win over the bind
  bool operator==(const Options&) const = default;
};
// None when `--link` is missing or has an empty value.
std::optional<Options> read_options(const std::vector<std::string>& args);

// out: one bind-shell run. Each value of overrides wins over what the bind
// reported.
Identity resolve_ids(std::string_view out, const Identity& overrides);
// The argument after the first exact occurrence of flag, whatever it is.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag);
// True when a line of text says that no instance holds this link token.
bool link_refused(std::string_view text);
// True when a line of text is the bind's refusal of the link token.
bool bind_refused(std::string_view text);

// Pings reach only an idle agent and are not kept in its history.
const std::vector<std::string>& ping_flags();
// Everything else the program says to the owner's agent.
const std::vector<std::string>& answer_flags();

}  // namespace kelto

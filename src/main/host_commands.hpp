// host_commands: the contract with the host at a glance: the argument list
// of every host command the program runs, the flags of its messages, and
// the lines of host output it relies on (the bind's answer and the
// refusals of a dead link token). Each list follows the program path;
// <token> is the link token, <id> the instance id. Pure text functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// Who this instance is as the bind and the command line tell it: the owner
// every send goes to, and the instance id every send is signed with. Either
// may be unknown.
struct Identity {
  std::optional<std::string> owner;
  std::optional<std::string> id;
  bool operator==(const Identity&) const = default;
};
// Who a bound instance is: both known, as every send needs them.
struct BoundIdentity {
  std::string owner;
  std::string id;
  bool operator==(const BoundIdentity&) const = default;
};

// The adapter name as the host knows it; part of every api command.
constexpr std::string_view ADAPTER = "KELTO";

// api --adapter KELTO bind-shell --link <token>
std::vector<std::string> bind_args(std::string_view link);
// api --adapter KELTO drive-poll <id> --link <token>
std::vector<std::string> drive_poll_args(std::string_view id, std::string_view link);
// api poll --link <token>
std::vector<std::string> relay_poll_args(std::string_view link);
// api --adapter KELTO digest --link <token>
std::vector<std::string> digest_args(std::string_view link);
// send <flags...> [--from <id>] <owner>: `--from` only when the id is known.
// The body is appended after the owner.
std::vector<std::string> send_args(const std::vector<std::string>& flags,
                                   const std::optional<std::string>& from, std::string_view owner);

// Pings reach only an idle agent and are not kept in its history.
const std::vector<std::string>& ping_flags();
// Everything else the program says to the owner's agent.
const std::vector<std::string>& answer_flags();

// out: one bind-shell run, whose first `BOUND_SHELL:<id> ... owner=<owner>`
// line names the instance. Each value of overrides wins over what the bind
// reported.
Identity resolve_ids(std::string_view out, const Identity& overrides);
// True when a line of text says that no instance holds this link token.
bool link_refused(std::string_view text);
// True when a line of text is the bind's refusal of the link token.
bool bind_refused(std::string_view text);

// The host command a list runs, as the owner reads it in the health line:
// `drive-poll`, `poll`, `send`, ...
std::string_view command_name(const std::vector<std::string>& args);

}  // namespace kelto

// host_commands: the argument list of every host command the program runs,
// in one place, so that the contract with the host reads at a glance. Each
// list follows the program path; <token> is the link token, <id> the
// instance id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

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

// The host command a list runs, as the owner reads it in the health line:
// `drive-poll`, `poll`, `send`, ...
std::string_view command_name(const std::vector<std::string>& args);

}  // namespace kelto

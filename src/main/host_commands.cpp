#include "main/host_commands.hpp"

namespace kelto {

std::vector<std::string> bind_args(std::string_view link) {
  return {"api", "--adapter", std::string(ADAPTER), "bind-shell", "--link", std::string(link)};
}

std::vector<std::string> drive_poll_args(std::string_view id, std::string_view link) {
  return {"api",           "--adapter", std::string(ADAPTER), "drive-poll",
          std::string(id), "--link",    std::string(link)};
}

std::vector<std::string> relay_poll_args(std::string_view link) {
  return {"api", "poll", "--link", std::string(link)};
}

std::vector<std::string> digest_args(std::string_view link) {
  return {"api", "--adapter", std::string(ADAPTER), "digest", "--link", std::string(link)};
}

std::vector<std::string> send_args(const std::vector<std::string>& flags,
                                   const std::optional<std::string>& from, std::string_view owner) {
  std::vector<std::string> args{"send"};
  args.insert(args.end(), flags.begin(), flags.end());
  if (from) {
    args.emplace_back("--from");
    args.push_back(*from);
  }
  args.emplace_back(owner);
  return args;
}

std::string_view command_name(const std::vector<std::string>& args) {
  if (args.empty()) return "";
  if (args[0] != "api") return args[0];
  // api [--adapter NAME] <command> ...
  const std::size_t at = args.size() > 3 && args[1] == "--adapter" ? 3 : 1;
  return at < args.size() ? std::string_view(args[at]) : std::string_view("api");
}

}  // namespace kelto

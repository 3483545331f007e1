/*
 * Looks up each flag by its own scan of the arguments, so their order is free and unknown ones are
 * ignored.
 */
#include "main/options.hpp"

#include <utility>

namespace kelto {

std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag) {
      // `--link --owner bob` gives the link "--owner" and still the owner "bob".
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Options> read_options(const std::vector<std::string>& args) {
  auto link = flag_value(args, "--link");
  if (!link || link->empty()) return std::nullopt;
  return Options{std::move(*link), Identity{flag_value(args, "--owner"), flag_value(args, "--id")}};
}

}  // namespace kelto

#include "main/options.hpp"

#include <utility>

#include "text.hpp"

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

std::optional<ReportOptions> read_report_options(const std::vector<std::string>& args) {
  ReportOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--report") continue;
    if (args[i] == "--json") {
      options.json = true;
      continue;
    }
    if (i + 1 == args.size()) return std::nullopt;
    const std::string& value = args[++i];
    if (args[i - 1] == "--owner") {
      options.owner = value;
    } else if (args[i - 1] == "--out" && !value.empty()) {
      options.out = value;
    } else if (args[i - 1] == "--days") {
      const auto days = parse_digits(value, MAX_FIGURE_DAYS);
      if (!days || *days < 1 || *days > MAX_FIGURE_DAYS) return std::nullopt;
      options.days = static_cast<unsigned>(*days);
    } else {
      return std::nullopt;
    }
  }
  if (options.json && options.out) return std::nullopt;
  return options;
}

}  // namespace kelto

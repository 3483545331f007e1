// options: the command line, read once at entry: the link token and the
// overrides of the owner and the instance id, or what --report is asked.
// Pure text functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/figures.hpp"
#include "main/host_commands.hpp"

namespace kelto {

struct Options {
  std::string link;    // the link token
  Identity overrides;  // `--owner` and `--id`, which win over the bind
  bool operator==(const Options&) const = default;
};
// None when `--link` is missing or has an empty value.
std::optional<Options> read_options(const std::vector<std::string>& args);

// `kelto-shell --report`: whose page to draw, over how many days, and where
// to write it instead of the owner's usual page; or, with `--json`, the
// figures to print as JSON instead of drawing a page.
struct ReportOptions {
  std::optional<std::string> owner;
  unsigned days = DEFAULT_FIGURE_DAYS;
  std::optional<std::string> out;
  bool json = false;
  bool operator==(const ReportOptions&) const = default;
};
// None when an argument is not `--report`, `--owner NAME`, `--days N` (a
// whole number from 1 to 90), `--out FILE` or `--json`, when a flag lacks
// its value, or with both `--json` and `--out` (JSON goes to standard
// output).
std::optional<ReportOptions> read_report_options(const std::vector<std::string>& args);

// The argument after the first exact occurrence of flag, whatever it is.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag);

}  // namespace kelto

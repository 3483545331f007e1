#include "main/entry.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "main/options.hpp"
#include "platform/process.hpp"
#include "main/resident.hpp"
#include "version.hpp"

namespace kelto {

namespace {

constexpr std::string_view ABOUT =
    "kelto-shell paces one agent for its owner on the hox host, which starts it.\n"
    "\n";

constexpr std::string_view USAGE =
    "usage: kelto-shell --link <token> [--owner <owner>] [--id <id>]\n";

constexpr std::string_view ENVIRONMENT =
    "\n"
    "environment:\n"
    "  HOX_BIN             the host program (default: hox on the search path)\n"
    "  KELTO_POLL_REST_MS  how far apart both host polls drift while nothing\n"
    "                      happens, in ms from 1000 to 60000 (default 12000 for\n"
    "                      activity, 4500 for relayed frames); a verb from the\n"
    "                      owner then waits up to that long at rest, and 1000\n"
    "                      polls every second\n";

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int shell_main(const std::optional<std::vector<std::string>>& given) {
  if (!given) {
    write(stderr, "kelto-shell: an argument is not valid Unicode text\n");
    write(stderr, USAGE);
    return 2;
  }
  const std::vector<std::string>& args = *given;
  for (const std::string& arg : args) {
    if (arg == "--help") {
      write(stdout, ABOUT);
      write(stdout, USAGE);
      write(stdout, "\nowner state (wait classes and their means):\n");
      write(stdout, state_location_help());
      write(stdout, ENVIRONMENT);
      return 0;
    }
    if (arg == "--version") {
      write(stdout, "kelto-shell " + std::string(VERSION) + "\n");
      return 0;
    }
  }
  const auto options = read_options(args);
  if (!options) {
    write(stderr, USAGE);
    return 2;
  }
  const auto rest_override = environment_variable("KELTO_POLL_REST_MS");
  const RestChoice rest = choose_poll_rest(
      rest_override ? std::optional<std::string_view>(*rest_override) : std::nullopt);
  if (rest.invalid) {
    write(stderr,
          "kelto-shell: KELTO_POLL_REST_MS must be a whole number of ms from 1000 to 60000; "
          "using the default poll cadence\n");
  }
  return run_resident(*options, rest.rest);
}

}  // namespace kelto

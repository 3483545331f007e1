#include "main/entry.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_file.hpp"
#include "main/check.hpp"
#include "main/holdout.hpp"
#include "main/log.hpp"
#include "main/options.hpp"
#include "main/page_command.hpp"
#include "main/resident.hpp"
#include "owner_files.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "version.hpp"

namespace kelto {

namespace {

constexpr std::string_view ABOUT =
    "kelto-shell paces one agent for its owner on the hox host, which starts it.\n"
    "\n";

constexpr std::string_view USAGE =
    "usage: kelto-shell --link <token> [--owner <owner>] [--id <id>]\n";

constexpr std::string_view OTHER_USES =
    "       kelto-shell --check     whether this machine can run it: the host\n"
    "                               program, the state folder, the log; status 0\n"
    "                               when it can, 1 when it cannot\n"
    "       kelto-shell --report [--owner <owner>] [--days <n>]\n"
    "                            [--out <file> | --json]\n"
    "                               draws an owner's page from the history, with no\n"
    "                               instance running: where the agent's time went\n"
    "                               and whether the pings helped, over the last <n>\n"
    "                               days (1 to 90, default 30); writes it to the\n"
    "                               page below or <file>, prints where, and prints\n"
    "                               the figures as a table; with --json, prints the\n"
    "                               figures as one JSON document and draws no page\n"
    "       kelto-shell --help | --version\n";

constexpr std::string_view REPORT_USAGE =
    "usage: kelto-shell --report [--owner <owner>] [--days <n>]\n"
    "                            [--out <file> | --json]\n"
    "       (<n>: a whole number of days from 1 to 90)\n";

constexpr std::string_view ENVIRONMENT =
    "\n"
    "environment:\n"
    "  HOX_BIN             the host program (default: hox on the search path)\n"
    "  KELTO_POLL_REST_MS  how far apart both host polls drift while nothing\n"
    "                      happens, in ms from 1000 to 60000 (default 12000 for\n"
    "                      activity, 4500 for relayed frames); a verb from the\n"
    "                      owner then waits up to that long at rest, and 1000\n"
    "                      polls every second\n"
    "  KELTO_PING_HOLDOUT  a fair test of whether pings help, which only the\n"
    "                      owner turns on: each ping that falls due is held\n"
    "                      back at random with this chance, in percent from 1\n"
    "                      to 50 (default: off, every ping is sent); pacing goes\n"
    "                      on as though it was sent, and the history keeps it\n"
    "                      as held back\n";

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Whether a resident started from here would hold pings back, and how many.
std::string holdout_help() {
  const auto text = environment_variable(HOLDOUT_VARIABLE);
  const HoldoutChoice holdout = choose_holdout(view(text));
  if (holdout.percent) {
    return fmt::format(
        "                      in this environment: on, {} % of due pings held back\n",
        *holdout.percent);
  }
  if (holdout.invalid)
    return "                      in this environment: off, the value is not valid\n";
  return "                      in this environment: off\n";
}

// Where the log files are for the folders this run would use.
std::string log_location_help() {
  const auto base = state_base();
  return "  " + path_text(owner_log_folder(base) / "<owner>.log") + ", and\n  " +
         path_text(unbound_log_path(base)) + " before the host names the owner\n";
}

// Where the history and the page are for the folders this run would use.
std::string page_location_help() {
  const auto base = state_base();
  return "  " + path_text(history_folder(base) / "<owner>.jsonl") +
         ", and the page drawn from\n  it, " + path_text(page_folder(base) / "<owner>.html") +
         ", which a browser opens\n";
}

}  // namespace

int shell_main(const std::optional<std::vector<std::string>>& given) {
  // Everything said on standard error goes to the log as well: until the
  // host names the owner, to the one all instances share.
  process_log().write_to(unbound_log_path(state_base()));
  if (!given) {
    process_log().say("kelto-shell: an argument is not valid Unicode text\n");
    process_log().say(USAGE);
    return 2;
  }
  const std::vector<std::string>& args = *given;
  for (const std::string& arg : args) {
    if (arg == "--help") {
      write(stdout, ABOUT);
      write(stdout, USAGE);
      write(stdout, OTHER_USES);
      write(stdout, "\nowner state (wait classes and their means):\n");
      write(stdout, state_location_help());
      write(stdout,
            "\nlog (what standard error says, which the host discards, with the local\n"
            "time; at most 1 MiB an owner, the link token masked):\n");
      write(stdout, log_location_help());
      write(stdout,
            "\nhistory (what pacing did, kept 90 days, at most 4 MiB an owner; the\n"
            "resident draws the page again when an idle stretch ends or a wait on the\n"
            "owner begins):\n");
      write(stdout, page_location_help());
      write(stdout, ENVIRONMENT);
      write(stdout, holdout_help());
      return 0;
    }
    if (arg == "--version") {
      write(stdout, "kelto-shell " + std::string(VERSION) + "\n");
      return 0;
    }
    if (arg == "--check") return run_check();
    if (arg == "--report") {
      const auto report = read_report_options(args);
      if (!report) {
        write(stderr, REPORT_USAGE);
        return 2;
      }
      return run_report(*report);
    }
  }
  const auto options = read_options(args);
  if (!options) {
    process_log().say(USAGE);
    return 2;
  }
  process_log().mask(options->link);
  // Each setting is read once, here, and an invalid one said once.
  const RestChoice rest = choose_poll_rest(view(environment_variable("KELTO_POLL_REST_MS")));
  if (rest.invalid) {
    diagnose(
        "KELTO_POLL_REST_MS must be a whole number of ms from 1000 to 60000; "
        "using the default poll cadence");
  }
  const HoldoutChoice holdout = choose_holdout(view(environment_variable(HOLDOUT_VARIABLE)));
  if (holdout.invalid) {
    diagnose(fmt::format("{} must be a whole percent from {} to {}; no ping is held back",
                         HOLDOUT_VARIABLE, HOLDOUT_MIN_PERCENT, HOLDOUT_MAX_PERCENT));
  }
  return run_resident(*options, rest.rest, holdout.percent);
}

}  // namespace kelto

/*
 * Reads the program's arguments and hands control to one of its uses: help, version, check, report
 * or the resident, returning the exit status. shell_main first points the process log at the
 * shared file, then lets the first mode argument it meets decide, and reads the resident's options
 * only when there is none. For a resident it masks the link token, reads the two environment
 * settings and passes them on as plain values. The help is put together at run time from constants
 * and path functions, so the bounds and locations it shows follow the code.
 */
#include "main/entry.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_file.hpp"
#include "main/cadence.hpp"
#include "main/check.hpp"
#include "main/holdout.hpp"
#include "main/log.hpp"
#include "main/options.hpp"
#include "main/page_command.hpp"
#include "main/resident.hpp"
#include "main/terminal.hpp"
#include "owner_files.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "time_units.hpp"
#include "version.hpp"

namespace kelto {

namespace {

constexpr std::string_view ABOUT =
    "kelto-shell paces one agent for its owner on the hox host, which starts it.\n"
    "\n";

// Kept apart from the other uses because it is also what a refused command line prints, where the
// resident's form alone is wanted.
constexpr std::string_view USAGE =
    "usage: kelto-shell --link <token> [--owner <owner>] [--id <id>]\n";

// The other uses, with the bounds of --days as the options read them.
std::string other_uses() {
  return fmt::format(
      "       kelto-shell --check     whether this machine can run it: the host\n"
      "                               program, the state folder, the log; status 0\n"
      "                               when it can, 1 when it cannot\n"
      "       kelto-shell --report [--owner <owner>] [--days <n>]\n"
      "                            [--out <file> | --json]\n"
      "                               draws an owner's page from the history, with no\n"
      "                               instance running: where the agent's time went\n"
      "                               and whether the pings helped, over the last <n>\n"
      "                               days (1 to {}, default {}); writes it to the\n"
      "                               page below or <file>, prints where, and prints\n"
      "                               the figures as a table; with --json, prints the\n"
      "                               figures as one JSON document and draws no page\n"
      "       kelto-shell --help | --version\n",
      MAX_FIGURE_DAYS, DEFAULT_FIGURE_DAYS);
}

std::string report_usage() {
  return fmt::format(
      "usage: kelto-shell --report [--owner <owner>] [--days <n>]\n"
      "                            [--out <file> | --json]\n"
      "       (<n>: a whole number of days from 1 to {})\n",
      MAX_FIGURE_DAYS);
}

// The settings the environment may hold, with the bounds they are read with.
std::string environment_help() {
  // A default-made PollRest carries the default intervals, so the help shows what a run without
  // the variable uses.
  const PollRest rest;
  return fmt::format(
      "\n"
      "environment:\n"
      "  HOX_BIN             the host program (default: hox on the search path)\n"
      "  KELTO_POLL_REST_MS  how far apart both host polls drift while nothing\n"
      "                      happens, in ms from {} to {} (default {} for\n"
      "                      activity, {} for relayed frames); a verb from the\n"
      "                      owner then waits up to that long at rest, and {}\n"
      "                      polls every second\n"
      "  KELTO_PING_HOLDOUT  a fair test of whether pings help, which only the\n"
      "                      owner turns on: each ping that falls due is held\n"
      "                      back at random with this chance, in percent from {}\n"
      "                      to {} (default: off, every ping is sent); pacing goes\n"
      "                      on as though it was sent, and the history keeps it\n"
      "                      as held back\n",
      POLL_REST_MIN_MS, POLL_REST_MAX_MS, rest.live_ms, rest.relay_ms, POLL_REST_MIN_MS,
      HOLDOUT_MIN_PERCENT, HOLDOUT_MAX_PERCENT);
}

// What the log and the history keep, with their bounds.
std::string log_help() {
  // The product is taken before the shift, which turns bytes into whole MiB: with a bound of
  // 1048576 bytes, 2097152 >> 20 prints 2. A bound that is no multiple of half a MiB would be
  // rounded down.
  return fmt::format(
      "\nlog (what standard error says, which the host discards, with the local\n"
      "time; at most {} MiB an owner, the link token masked):\n",
      2 * LOG_FILE_MAX_BYTES >> 20);
}

// Both bounds are divided down to whole units, milliseconds to days and bytes to MiB, so a
// remainder would not show.
std::string history_help() {
  return fmt::format(
      "\nhistory (what pacing did, kept {} days, at most {} MiB an owner; the\n"
      "resident draws the page again when an idle stretch ends or a wait on the\n"
      "owner begins):\n",
      HISTORY_MAX_AGE_MS / DAY_MS, HISTORY_MAX_BYTES >> 20);
}

// The result points into the given string and owns nothing, so that string must outlive each use
// of it. A temporary passed in lives to the end of the full expression, long enough for a call
// that takes the view and keeps none of it.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Whether a resident started from here would hold pings back, and how many.
std::string holdout_help() {
  // Held in a named variable so that the view made from it stays valid for the rest of the
  // function.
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

// Returns 2 for a command line it cannot use, 0 after help or version, and otherwise what the
// chosen use returns. No value in given means that the arguments could not be read as Unicode
// text.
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
  // Goes through the arguments in order, and the first mode argument wins wherever it stands:
  // "--version --help" prints the version alone. --help, --version and --check ignore the other
  // arguments, while --report hands the whole list to its own option reader.
  for (const std::string& arg : args) {
    if (arg == "--help") {
      print(stdout, ABOUT);
      print(stdout, USAGE);
      print(stdout, other_uses());
      print(stdout, "\nowner state (wait classes and their means):\n");
      print(stdout, state_location_help());
      print(stdout, log_help());
      print(stdout, log_location_help());
      print(stdout, history_help());
      print(stdout, page_location_help());
      print(stdout, environment_help());
      print(stdout, holdout_help());
      return 0;
    }
    if (arg == "--version") {
      print(stdout, "kelto-shell " + std::string(VERSION) + "\n");
      return 0;
    }
    if (arg == "--check") return run_check();
    if (arg == "--report") {
      const auto report = read_report_options(args);
      if (!report) {
        print(stderr, report_usage());
        return 2;
      }
      return run_report(*report);
    }
  }
  const auto options = read_options(args);
  if (!options) {
    // USAGE is fixed text and repeats none of the arguments, which matters because the link token
    // is not masked yet.
    process_log().say(USAGE);
    return 2;
  }
  // Comes before anything else is said for this run, so the token is already known to the log when
  // later lines reach it.
  process_log().mask(options->link);
  // Each setting is read once, here, and an invalid one said once.
  const RestChoice rest = choose_poll_rest(view(environment_variable("KELTO_POLL_REST_MS")));
  // An invalid value does not stop the run: choose_poll_rest has left the defaults in rest.rest,
  // which are passed on below.
  if (rest.invalid) {
    diagnose(fmt::format(
        "KELTO_POLL_REST_MS must be a whole number of ms from {} to {}; using the default poll "
        "cadence",
        POLL_REST_MIN_MS, POLL_REST_MAX_MS));
  }
  const HoldoutChoice holdout = choose_holdout(view(environment_variable(HOLDOUT_VARIABLE)));
  if (holdout.invalid) {
    diagnose(fmt::format("{} must be a whole percent from {} to {}; no ping is held back",
                         HOLDOUT_VARIABLE, HOLDOUT_MIN_PERCENT, HOLDOUT_MAX_PERCENT));
  }
  // An empty percent means that no ping is held back; it is empty when the variable is unset.
  return run_resident(*options, rest.rest, holdout.percent);
}

}  // namespace kelto

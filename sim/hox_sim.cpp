// hox-sim: a simulated hox host for one owner, for the tests and the demo.
// The entry: reads the command name and hands the rest to the host api
// (api), the person's commands (instance, agent, switches, fault, adapter)
// or the inbox (inbox). The host's state lives in its folder (home).

#include <fmt/format.h>

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "adapter.hpp"
#include "agent.hpp"
#include "api.hpp"
#include "cli.hpp"
#include "fault.hpp"
#include "inbox.hpp"
#include "instance.hpp"
#include "relay_server.hpp"
#include "switches.hpp"

namespace hoxsim {
namespace {

// Turns one command line into one handler call and one exit status. main copies the arguments into
// Args, run takes the first word as the command name, and the handler chosen by it gets the
// remaining words; a host command gets its name back as well. This code keeps no state between
// runs, so whatever must last is left to the handlers. Errors come up to main as exceptions, and
// main prints them on standard error, which keeps them apart from the help on standard output. The
// help is put together from two constants with host_usage() between them.
constexpr std::string_view HELP =
    R"(hox-sim — a simulated hox host for one owner, for kelto-shell's tests and demo

State lives in $HOX_SIM_HOME (default: .hox-sim in the current directory),
guarded by a file lock. Times are wall-clock; durations are written 90s, 2m,
1h, 1500ms or a bare number of seconds.

Playing the host (run by kelto-shell, with HOX_BIN pointing here). Only these
argument lists are accepted; any other fails with one line on standard error
and exit status 2:
)";

// Its first two lines still belong to the host section, so this text reads correctly only straight
// after host_usage(). Defaults quoted here are written by hand and must follow the handlers: the
// 20 seconds of `inbox --next`, for example, is the 20000 ms in inbox(). The raw string takes
// quotes and backslashes as they stand, but it ends at the first closing parenthesis followed
// directly by a double quote, so the text must not contain that pair.
constexpr std::string_view HELP_PERSON =
    R"(  Dead-link refusals come on standard output with exit status 0, or on
  standard error with exit status 1 after `hox-sim refusals stderr`.

Playing the owner and the agent:
  start --owner NAME [--platform windows --relay PATH]
                             a fresh host for NAME: new link token, agent busy,
                             empty queues and inbox, default settings and no
                             faults; an installed adapter stays (refused while
                             a spawned instance is still running). With
                             --platform windows it plays a Windows host: the
                             instance is a Windows kelto-shell run under wine,
                             whose host program is PATH, a hox-relay.exe that
                             relays each host command to this hox-sim
  adapter add --release ARCHIVE
                             installs a released adapter: a gzip'd tar of
                             manifest.toml and one folder per platform
                             (linux-x86_64/kelto-shell, ...) unpacks into
                             $HOX_SIM_HOME/adapters/KELTO/. Refused, with nothing
                             installed: members that are no plain file or
                             folder or would land outside (an absolute path,
                             a `..` part), a manifest for another adapter or
                             kind, without min_hox_core_version or asking for a
                             core newer than this host's (0.67.0), and no
                             runnable program for the platform the host plays
                             (windows-x86_64/kelto-shell.exe on Windows)
  shell spawn [KELTO] [--shell PATH]
                             starts the spawn line of the installed manifest
                             (else `kelto-shell --link <token>`) in the
                             background with HOX_BIN set to this program. The
                             program is PATH, else the install directory's
                             linux-<machine>/kelto-shell, else $KELTO_SHELL_BIN,
                             else kelto-shell next to hox-sim, else the search
                             path. Its output goes to $HOX_SIM_HOME/shell.log.
                             A dead token is replaced by a fresh one first.
                             On a host that plays Windows the program is PATH
                             (a .exe), else the install directory's
                             windows-x86_64/kelto-shell.exe, run as `wine
                             PROGRAM ...` (WINEPREFIX as set; WINEDEBUG=-all
                             unless set) under a relay server of its own (see
                             `relay serve`), with HOX_BIN the relay's Windows
                             path (Wine shows / as drive Z:)
  shell teardown [KELTO-0]   ends the spawned instance (SIGTERM; on Windows
                             SIGINT, which Wine hands the program as Ctrl-C;
                             SIGKILL if it lingers), then its relay server, and
                             makes the token dead: the next poll under it is
                             refused
  shell cmd KELTO-0 VERB [ARGS...]
                             the owner types a verb; it is relayed as a stamped
                             shell-command frame whose body is the JSON object
                             of the verb's arguments:
                               pause                 {}
                               delay MINUTES         {"minutes":30}
                               classify ID-SUB NAME  {"id":"abc234-1","name":"ci_run"}
                               status                {}
                               retire NAME...        {"names":"ci_run peer_wait"}
                               anything else         {} or {"args":"..."}
  agent idle [--ago D]       the agent goes idle, since D ago (default 0)
  agent busy [--ago D]       the agent goes busy; held --active-only messages
                             are delivered
  agent say [--kind K] [--truncate N] [--no-seq] [--uncommitted] [--parts N] TEXT...
                             the agent's endpoint puts out TEXT: an io frame of
                             kind K (AGENT_OUTPUT, the default; MSG_IN, MSG_OUT,
                             USER_INPUT, TOOL_USE or any other) with the next
                             seq. The full text goes to the digest, as an agent
                             entry for AGENT_OUTPUT, else as a context note.
                             --truncate: the body is cut to N characters and
                             marked truncated when longer; --no-seq: the frame
                             carries no seq; --uncommitted: the digest entry
                             has a null seq (not yet committed); --parts: the
                             frame travels as N stamped EVENT-PART lines
  agent reset [--kind K]     the agent's context is reset: a boundary frame of
                             kind K (clear, the default; compact; boot)
  inbox [--all] [--notices] [--json]
                             the messages delivered to the agent so far, with
                             the time (clock and since the host started) and
                             the sender; --notices adds host notices such as
                             the bind, --all adds dropped and held messages
  inbox --follow             the same, then keeps watching (Ctrl-C to stop)
  inbox --next [--until TEXT] [--timeout S]
                             prints what arrived since the last --next, waiting
                             (up to S seconds, default 20) for at least one
                             entry, or for one whose text contains TEXT;
                             exit status 1 on timeout
  inbox --last               the body of the last delivered message, verbatim
  wait [--timeout S]         until kelto-shell has taken every queued frame and
                             run out every fault with a count of runs
  status                     the host's state (never the token)
  token                      prints the link token, for tests that start
                             kelto-shell themselves
  inject [--stamp ok|foreign|none|garbled] LINE
                             queues LINE for the next api poll: stamped under
                             the link token (ok, the default), under another
                             token, with no stamp, or with a corrupted stamp
  chatter on|off             host status lines between the frames: drive-poll
                             follows each frame with ACTIVITY_DELIVERED:KELTO-0
                             owner=<owner>
  digest [--window N]        prints the digest document as the host hands it
                             out; --window N shows only the last N entries
                             from now on (a seq before them lies outside)
  refusals stdout|stderr     where dead-link refusals go: standard output with
                             status 0 (the default), or standard error with
                             status 1
  fault KIND [--on COMMAND] [--runs N] [OPTIONS]
                             the host misbehaves in the next N runs of COMMAND
                             (bind-shell, drive-poll, poll, digest, send; any,
                             the default), or in every run until `fault none`.
                             Faults add up; the first set that fits a run acts.
                               fail [--message TEXT] [--status S]
                                   exits S (1) with TEXT on standard error,
                                   answering nothing
                               garbage   junk lines before the answer
                               hang [--for D]
                                   sleeps D (60s) before answering
                               flood [--mb N] [--stream out|err]
                                   N MiB (64) of filler lines before the answer
                               binary [--stream out|err]
                                   lines of invalid UTF-8 and NUL bytes first
                               orphan [--hold D]
                                   answers and exits, leaving a child in its
                                   process group that holds its standard output
                                   and error open for D (30s)
  fault none                 clears every fault
  fault list                 the faults set, and the orphans left so far
                             ("orphan pid N holds the pipes until HH:MM:SS")
  log                        kelto-shell's output when spawned here
  relay serve [-- PROGRAM [ARGS...]]
                             the Linux side of hox-relay.exe: listens on an
                             ephemeral port of 127.0.0.1 and prints
                             HOX_RELAY_PORT=<port> and HOX_RELAY_KEY=<key>, the
                             two variables hox-relay.exe reads. For each
                             connection it runs `hox-sim ARGS` as the relay
                             gave them (host commands only) in a process group
                             of its own, streams its output back as it comes,
                             then its exit status; a relay that goes away ends
                             the command and its group. Serves until SIGINT or
                             SIGTERM; with PROGRAM, starts it (from the search
                             path) with the two variables set and its output in
                             $HOX_SIM_HOME/shell.log, serves until it ends, and
                             notes how it ended among the host notices
  help, --help               this text
)";

// Picks the handler by comparing the name from top to bottom, and the first match returns, so args
// is moved from at most once. The result becomes the exit status of the process. Handlers read
// their own options and subcommands; nothing after the command name is checked here.
int run(Args args) {
  // The empty case is settled before pop, so pop has a word to take. A bare `hox-sim` therefore
  // prints the help and exits with 0, just as `hox-sim help` does.
  const std::string cmd = args.empty() ? "help" : args.pop();
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    // The order matters: HELP ends with a colon that announces the accepted argument lists,
    // host_usage() supplies them, and HELP_PERSON begins with the rest of that section before it
    // turns to the owner's commands.
    std::cout << HELP << host_usage() << HELP_PERSON;
    return 0;
  }
  // Tested before the person's commands, so a name that is_host_command accepts never reaches the
  // comparisons below. A new command for the person needs a name that this test turns down. This
  // is the way in for kelto-shell, whose HOX_BIN on a Linux host is this same program.
  if (is_host_command(cmd)) {
    // host_command works on the whole argument list, name included, so the word that pop removed
    // goes back in front. With `A B C` on the command line, pop leaves `B C` and the insert makes
    // it `A B C` again.
    args.words.insert(args.words.begin(), cmd);
    return host_command(std::move(args));
  }
  // From here on a handler gets only the words after the command name. `start` replaces the whole
  // host state, and it refuses to while the process of a spawned instance is alive.
  if (cmd == "start") return start(std::move(args));
  // shell takes its subcommand off the front itself. For `shell cmd KELTO-0 delay 30` it receives
  // `cmd KELTO-0 delay 30`, pops the first three of these words, and turns the remaining `30` into
  // the arguments {"minutes":30}.
  if (cmd == "shell") return shell(std::move(args));
  if (cmd == "agent") return agent(std::move(args));
  // The exit status is part of the answer here: 1 means that `--next` ran into its timeout or that
  // `--last` found no delivered message, so a script can branch on it without reading the output.
  if (cmd == "inbox") return inbox(std::move(args));
  if (cmd == "wait") return wait_drained(std::move(args));
  // status, token and log have no parameters, so words typed after them are not passed on.
  if (cmd == "status") return status();
  if (cmd == "token") return token();
  if (cmd == "inject") return inject(std::move(args));
  if (cmd == "fault") return fault_command(std::move(args));
  if (cmd == "adapter") return adapter_command(std::move(args));
  // Also run by this program itself: on a host that plays Windows, `shell spawn` starts `hox-sim
  // relay serve -- wine PROGRAM ...` as a process of its own. It reads that process's standard
  // output and error through one pipe until it closes and looks for a line starting with `pid`, so
  // what this command prints is an interface and not just text for a person.
  if (cmd == "relay") return relay_command(std::move(args));
  if (cmd == "refusals") return refusals(std::move(args));
  if (cmd == "chatter") return chatter(std::move(args));
  if (cmd == "digest") return digest(std::move(args));
  if (cmd == "log") return show_log();
  // Reached only when no name matched. Status 2 marks a wrong command line, the same status that
  // start and inbox give for arguments they cannot accept.
  fail(fmt::format("unknown command: {} (see hox-sim --help)", cmd), 2);
}

}  // namespace
}  // namespace hoxsim

// Here exceptions become exit statuses. Handlers report trouble by throwing, from any depth, and
// their locals, such as the guard on the host folder, are released on the way up before the
// message is printed.
int main(int argc, char** argv) {
  hoxsim::Args args;
  // Starts at 1 to leave out the program's own name, so `hox-sim inbox --last` gives the words
  // `inbox` and `--last`.
  for (int i = 1; i < argc; ++i) args.words.emplace_back(argv[i]);
  try {
    return hoxsim::run(std::move(args));
  } catch (const hoxsim::Failure& f) {
    // The prefix is read by code as well as by people. When a relay server fails to start,
    // spawn_windows searches its output for the first line beginning with `hox-sim:` and reports
    // the rest as the reason, so `hox-sim: pipe failed` yields `pipe failed`. Changing the prefix
    // here means changing it there too, and only the first line of a longer text would come
    // through.
    std::cerr << "hox-sim: " << f.text << '\n';
    // The thrower chooses the status, which is how a usage error comes out as 2 while other
    // failures can carry another number.
    return f.status;
  } catch (const std::exception& e) {
    // Catches what the standard library and other libraries throw, such as a file system error
    // from fs::absolute. These carry no status of their own, so they all end with 1. The prefix
    // matches the one above for the same reader.
    std::cerr << "hox-sim: " << e.what() << '\n';
    return 1;
  }
}

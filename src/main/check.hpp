// check: `kelto-shell --check`, which the owner runs in a terminal to learn
// whether this machine can run the resident: the host program a run would
// start, whether the state folder takes a durable save, the owner state
// files there, the owners' files that are no file it can use, where the
// log, the history and its page go, the polling rest in force and whether
// a holdout holds pings back. Gathers
// those facts through the platform services and words them in a few
// lines; the wording is a pure function of the facts. Starts no host
// command and needs no link token.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/host_run.hpp"

namespace kelto {

// One owner state file in the state folder.
struct OwnerStateFact {
  std::string file;          // its name, "ada.json"
  std::size_t classes = 0;   // when it can be read
  std::string problem = {};  // why it cannot be read; empty when it can
  bool operator==(const OwnerStateFact&) const = default;
};

// An owner's file (a history, a log, a page) or their folder that the
// resident and --report cannot use: a FIFO, a device, a folder where a
// file goes, or a file where a folder goes.
struct UnusableFileFact {
  std::string path;     // as messages show a path
  std::string what;     // irregular_file's words: "a FIFO", "a folder"
  bool folder = false;  // it stands where a folder goes
  bool operator==(const UnusableFileFact&) const = default;
};

struct CheckFacts {
  std::string version;
  std::string platform;                       // "linux-x86_64"
  std::string host_bin;                       // HOX_BIN, or hox
  bool host_bin_set = false;                  // from HOX_BIN
  ProgramChoice host;                         // what a run would start, or why nothing
  std::string state_folder;                   // as messages show a path
  bool state_folder_exists = false;           // before the probe
  std::string state_problem;                  // why no save can work there; empty when one can
  std::vector<OwnerStateFact> owner_states;   // by file name
  std::string listing_problem;                // why the folder cannot be listed; empty when it can
  std::vector<UnusableFileFact> unusable;     // owners' files it cannot use, by path
  std::string owner_log;                      // <folder>/<owner>.log
  std::string unbound_log;                    // the log before the host names the owner
  std::string history;                        // <folder>/<owner>.jsonl
  std::string page;                           // <folder>/<owner>.html
  std::optional<std::string> poll_rest_text;  // KELTO_POLL_REST_MS; none when unset
  std::optional<std::string> holdout_text;    // KELTO_PING_HOLDOUT; none when unset
  bool operator==(const CheckFacts&) const = default;
};

struct CheckReport {
  std::string text;    // lines, each ending in a line feed
  bool ready = false;  // this machine can run the resident
  bool operator==(const CheckReport&) const = default;
};

// The report of the facts. Not ready when no host program would start, no
// save can work in the state folder, it cannot be listed, or an owner state
// file cannot be read: a run for that owner would start from no classes
// and replace the file at its first save.
CheckReport check_report(const CheckFacts& facts);

// Whether a save can work in folder: makes it when it is missing, then a
// file there with a temporary name by the durable replace a save uses
// (replace_file), and removes what it made, the folders included. The
// reason when a step fails.
std::optional<std::string> probe_state_folder(const std::filesystem::path& folder);
// The owner state files (*.json) in folder by name, each read as a run
// would load it; none when there is no such folder (a missing one, or a
// file in its place, which the probe reports). The reason when the folder
// cannot be listed.
std::variant<std::vector<OwnerStateFact>, std::string> read_owner_states(
    const std::filesystem::path& folder);

// The owners' files under base that cannot be used, by path: in the
// history, log and page folders, each *.jsonl, *.log or *.html there that
// is no regular file (a page only when a folder stands in its place: any
// other is replaced whole by the next page), the log of the lines said
// before the host names the owner, and each of those folders when no
// folder stands there. Opens nothing but to look at what kind it is.
std::vector<UnusableFileFact> find_unusable_files(const std::filesystem::path& base);

// Prints the report on standard output; the exit status, 0 when ready, else
// 1.
int run_check();

}  // namespace kelto

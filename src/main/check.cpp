/*
 * Gathers what this machine offers a run and words it as a report with a verdict. run_check joins
 * the two halves: gather_check_facts fills a CheckFacts from the environment and the file system,
 * and check_report turns it into lines, a verdict and the flag behind the exit status. For the
 * host program, the state folder and the owner states, a problem text is the signal between the
 * halves: empty means it works, anything else is shown and counts as a fault. Owner states are
 * read before the probe writes to the state folder, and the probe then removes what it made.
 */
#include "main/check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "history/history_file.hpp"
#include "main/cadence.hpp"
#include "main/holdout.hpp"
#include "main/log.hpp"
#include "main/terminal.hpp"
#include "owner_files.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/program_locate.hpp"
#include "state.hpp"
#include "state_file.hpp"
#include "text.hpp"
#include "version.hpp"

namespace kelto {

namespace {

// An environment variable's value as the report echoes it.
constexpr std::size_t ECHO_MAX_CHARS = 40;

// A problem wins over the path, since no program was found to show. Otherwise the line says how
// the program was chosen: named by HOX_BIN, or looked up along PATH under the name in host_bin.
std::string host_line(const CheckFacts& facts) {
  if (!facts.host.problem.empty()) return fmt::format("host program: none: {}", facts.host.problem);
  if (facts.host_bin_set) return fmt::format("host program: {} (HOX_BIN)", facts.host.path);
  return fmt::format("host program: {} ({} along PATH)", facts.host.path, facts.host_bin);
}

std::string state_line(const CheckFacts& facts) {
  if (!facts.state_problem.empty()) {
    return fmt::format("state folder: {} cannot take a save: {}", facts.state_folder,
                       facts.state_problem);
  }
  // A folder that was absent before the probe is absent again after it, so the line says that the
  // first save makes it.
  return fmt::format("state folder: {} ({})", facts.state_folder,
                     facts.state_folder_exists ? "writable" : "writable, made at the first save");
}

std::string owner_line(const OwnerStateFact& owner) {
  if (!owner.problem.empty()) {
    return fmt::format(
        "owner state: {} cannot be read ({}): a run for its owner starts with no classes and "
        "replaces it",
        owner.file, owner.problem);
  }
  // One class reads "1 class"; 0 and 2 read "0 classes" and "2 classes".
  return fmt::format("owner state: {}, {} class{}", owner.file, owner.classes,
                     owner.classes == 1 ? "" : "es");
}

std::string unusable_line(const UnusableFileFact& file) {
  if (file.folder) {
    return fmt::format("owner files: {} is {}, where a folder goes: nothing can be kept in it",
                       file.path, file.what);
  }
  return fmt::format("owner files: {} is {}, not a regular file: kelto-shell cannot use it",
                     file.path, file.what);
}

// Runs the same choose_poll_rest as a resident's start, so the report and a run agree on which
// values are valid. An unset variable and an invalid one both show the defaults, but only the
// invalid one is echoed with the accepted range.
std::string rest_line(const CheckFacts& facts) {
  const RestChoice choice = choose_poll_rest(
      facts.poll_rest_text ? std::optional<std::string_view>(*facts.poll_rest_text) : std::nullopt);
  const std::string defaults =
      fmt::format("default ({} ms activity, {} ms relayed frames)", LIVE_REST_MS, RELAY_REST_MS);
  if (!facts.poll_rest_text) return "polling rest: " + defaults;
  if (choice.invalid) {
    return fmt::format(
        "polling rest: {}: KELTO_POLL_REST_MS={} is no whole number of ms from {} to {}", defaults,
        cut_chars(*facts.poll_rest_text, ECHO_MAX_CHARS), POLL_REST_MIN_MS, POLL_REST_MAX_MS);
  }
  // An accepted override sets both intervals to the same number, so live_ms stands for the relay
  // poll too: "5000" gives 5000 ms for both.
  return fmt::format("polling rest: {} ms for both polls (KELTO_POLL_REST_MS)",
                     choice.rest.live_ms);
}

// Tells three cases apart: a value that is refused, no percentage in force, and a percentage. The
// refused one is tested first because it also means off, and the owner should learn why the
// setting had no effect.
std::string holdout_line(const CheckFacts& facts) {
  const HoldoutChoice choice = choose_holdout(
      facts.holdout_text ? std::optional<std::string_view>(*facts.holdout_text) : std::nullopt);
  if (choice.invalid) {
    return fmt::format("ping holdout: off: {}={} is no whole percent from {} to {}",
                       HOLDOUT_VARIABLE, cut_chars(*facts.holdout_text, ECHO_MAX_CHARS),
                       HOLDOUT_MIN_PERCENT, HOLDOUT_MAX_PERCENT);
  }
  if (!choice.percent) return "ping holdout: off, every ping that falls due is sent";
  return fmt::format(
      "ping holdout: on, {} % of the pings that fall due held back at random, a fair test of "
      "whether pings help ({})",
      *choice.percent, HOLDOUT_VARIABLE);
}

}  // namespace

// Collects lines and fault names side by side, so the verdict can name what stands in the way. A
// missing host program and one unusable log end in "ready: no (host program, owner files)". An
// invalid polling rest or holdout adds no fault, because a run goes on without the refused value.
CheckReport check_report(const CheckFacts& facts) {
  std::vector<std::string> lines;
  std::vector<std::string> faults;
  lines.push_back(fmt::format("kelto-shell {} ({})", facts.version, facts.platform));
  lines.push_back(host_line(facts));
  if (!facts.host.problem.empty()) faults.emplace_back("host program");
  lines.push_back(state_line(facts));
  if (!facts.state_problem.empty()) faults.emplace_back("state folder");
  // One flag covers the listing and each file, so several unreadable files still add "owner state"
  // to the faults just once.
  bool owners_fine = facts.listing_problem.empty();
  if (!facts.listing_problem.empty()) {
    lines.push_back(
        fmt::format("owner state: the folder cannot be listed: {}", facts.listing_problem));
  } else if (facts.owner_states.empty()) {
    lines.emplace_back("owner state: none yet");
  }
  for (const OwnerStateFact& owner : facts.owner_states) {
    lines.push_back(owner_line(owner));
    if (!owner.problem.empty()) owners_fine = false;
  }
  if (!owners_fine) faults.emplace_back("owner state");
  for (const UnusableFileFact& file : facts.unusable) lines.push_back(unusable_line(file));
  if (!facts.unusable.empty()) faults.emplace_back("owner files");
  lines.push_back(fmt::format("log: {}, and {} before the host names the owner", facts.owner_log,
                              facts.unbound_log));
  lines.push_back(fmt::format("page: {}, drawn from the history {} (kelto-shell --report)",
                              facts.page, facts.history));
  lines.push_back(rest_line(facts));
  lines.push_back(holdout_line(facts));
  std::string verdict = "ready: yes";
  if (!faults.empty()) {
    verdict = "ready: no (";
    // The separator goes before each name but the first, which leaves no trailing comma.
    for (std::size_t i = 0; i < faults.size(); ++i) verdict += (i > 0 ? ", " : "") + faults[i];
    verdict += ")";
  }
  lines.push_back(std::move(verdict));
  CheckReport report;
  report.ready = faults.empty();
  for (const std::string& line : lines) report.text += line + "\n";
  return report;
}

std::optional<std::string> probe_state_folder(const std::filesystem::path& folder) {
  // The folders the probe is about to make, deepest first, to remove again.
  std::vector<std::filesystem::path> made;
  std::error_code ec;
  // Climbs from the folder to the nearest ancestor that exists. With only /a present, /a/b/c
  // yields /a/b/c and then /a/b, the order in which they can be removed again. The climb also
  // stops at an error, and at a root, which is its own parent and would otherwise repeat without
  // end.
  for (auto at = folder; !at.empty() && !std::filesystem::exists(at, ec) && !ec;
       at = at.parent_path()) {
    made.push_back(at);
    if (at == at.parent_path()) break;
  }
  std::optional<std::string> problem;
  if (const auto error = create_folders(folder)) {
    problem = fmt::format("cannot make it: {}", *error);
  } else {
    // A leading dot: no owner's file name starts with one, so the probe
    // never takes an owner's place.
    const auto probe = folder / fmt::format(".check-{}", process_id());
    problem = replace_file(probe, "kelto-shell --check\n");
    // The removal is tried after a failed replace too, in case something was left behind. Its own
    // failure is reported only when there is no earlier problem, so the first cause is the one the
    // owner reads.
    if (auto left = remove_file(probe); left && !problem) problem = std::move(left);
  }
  // Deepest first, since a folder must be empty before it can go. remove is not recursive, so a
  // folder that something else has put a file in meanwhile stays, and a failure here does not
  // change the result.
  for (const auto& dir : made) std::filesystem::remove(dir, ec);
  return problem;
}

std::variant<std::vector<OwnerStateFact>, std::string> read_owner_states(
    const std::filesystem::path& folder) {
  std::vector<OwnerStateFact> owners;
  std::error_code ec;
  // A folder that is missing holds no files yet; a file in its place is
  // the state folder's fault, said on its own line.
  if (!std::filesystem::is_directory(folder, ec)) return owners;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return fmt::format("{}: {}", path_text(folder), ec.message());
  for (const auto& entry : entries) {
    const auto& path = entry.path();
    // Other files in the folder, such as a probe's ".check-<process id>", are no owner state and
    // are passed over.
    if (path.extension() != ".json") continue;
    OwnerStateFact owner{path_text(path.filename())};
    auto read = read_file_checked(path);
    if (auto* failure = std::get_if<ReadFailure>(&read)) {
      // An unreadable file becomes an entry with a reason instead of ending the listing, so the
      // other owners are still reported.
      owner.problem = std::move(failure->reason);
    } else {
      const ReadState state = read_state_checked(std::get<std::string>(read));
      owner.problem = state.error;
      owner.classes = state.state.registry.size();
    }
    owners.push_back(std::move(owner));
  }
  // Directory iteration has no set order; sorting by name makes the report the same from run to
  // run.
  std::sort(owners.begin(), owners.end(),
            [](const auto& a, const auto& b) { return a.file < b.file; });
  return owners;
}

std::vector<UnusableFileFact> find_unusable_files(const std::filesystem::path& base) {
  std::vector<UnusableFileFact> unusable;
  // Adds a path when irregular_file has something to say about it. With folder_only, only the
  // words "a folder" count, so this comparison depends on irregular_file's exact wording: if that
  // changes, folders in the place of pages are no longer reported.
  const auto look = [&](const std::filesystem::path& path, bool folder_only = false) {
    auto what = irregular_file(path);
    if (what && (!folder_only || *what == "a folder")) {
      unusable.push_back({path_text(path), std::move(*what)});
    }
  };
  struct Folder {
    std::filesystem::path path;
    std::string_view extension;
    bool folders_only;
  };
  for (const Folder& folder :
       {Folder{history_folder(base), ".jsonl", false},
        Folder{owner_log_folder(base), ".log", false}, Folder{page_folder(base), ".html", true}}) {
    std::error_code ec;
    const auto status = std::filesystem::status(folder.path, ec);
    // A folder that is not there yet is no fault: there is nothing in it to look at.
    if (!std::filesystem::exists(status)) continue;
    if (!std::filesystem::is_directory(status)) {
      // irregular_file names what stands in the folder's place; when it has no words for it, "a
      // file" is used. The true marks the entry as standing where a folder goes, which selects the
      // other wording in unusable_line.
      const auto what = irregular_file(folder.path);
      unusable.push_back({path_text(folder.path), what.value_or("a file"), true});
      continue;
    }
    std::filesystem::directory_iterator entries(folder.path, ec);
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
      if (entries->path().extension() == folder.extension) {
        look(entries->path(), folder.folders_only);
      }
    }
  }
  // This log is a single file under base and belongs to none of the three folders, so it is looked
  // at by itself.
  look(unbound_log_path(base));
  std::sort(unusable.begin(), unusable.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  return unusable;
}

namespace {

// The facts of this machine, now.
CheckFacts gather_check_facts() {
  CheckFacts facts;
  facts.version = std::string(VERSION);
  facts.platform = platform_name();
  facts.host_bin = HostCli::default_bin();
  const auto set_bin = environment_variable("HOX_BIN");
  // A variable that is set but empty counts as unset, so the host line then speaks of PATH and not
  // of HOX_BIN.
  facts.host_bin_set = set_bin && !set_bin->empty();
  facts.host = locate_program(facts.host_bin);
  const auto base = state_base();
  const auto folder = state_folder(base);
  facts.state_folder = path_text(folder);
  std::error_code ec;
  facts.state_folder_exists = std::filesystem::is_directory(folder, ec);
  // Listed before the probe, which leaves the folder as it found it.
  auto owners = read_owner_states(folder);
  if (auto* listed = std::get_if<std::vector<OwnerStateFact>>(&owners)) {
    facts.owner_states = std::move(*listed);
  } else {
    facts.listing_problem = std::get<std::string>(owners);
  }
  facts.state_problem = probe_state_folder(folder).value_or("");
  facts.unusable = find_unusable_files(base);
  // "<owner>" is put in as literal text: the check names no single owner, so the report shows the
  // pattern of the path.
  facts.owner_log = path_text(owner_log_folder(base) / "<owner>.log");
  facts.unbound_log = path_text(unbound_log_path(base));
  facts.history = path_text(history_folder(base) / "<owner>.jsonl");
  facts.page = path_text(page_folder(base) / "<owner>.html");
  facts.poll_rest_text = environment_variable("KELTO_POLL_REST_MS");
  facts.holdout_text = environment_variable(HOLDOUT_VARIABLE);
  return facts;
}

}  // namespace

int run_check() {
  const CheckReport report = check_report(gather_check_facts());
  // The owners' names come from the host, by way of the state files.
  print(stdout, report.text);
  return report.ready ? 0 : 1;
}

}  // namespace kelto

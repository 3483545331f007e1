// owner_files: where each of an owner's files lies under the state base
// (the state, the history, the page, the log), and the owner's name as a
// file-name stem, both ways. Knows names only: reading and writing the files
// is their modules' (state_file, history/history_file, main/log).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace kelto {

// The owner name as one safe file-name component: `alice` stays `alice`;
// every byte outside [A-Za-z0-9_.-], `%` and a leading dot included, becomes
// %XX (uppercase hex), so `../evil` gives `%2E.%2Fevil`. Under case-folded
// rules, capitals are escaped too (`Bob` gives `%42ob`), and under device
// rules, so is the first byte of a stem that would name a device (`con`
// gives `%63on`). The empty name gives a lone `%`, which no other name
// produces. A stem too long for a file name beside a `.json.tmp` (over
// 246 bytes) is cut to its first 64 bytes, `~` and 32 hex digits of the
// SHA-256 of the whole name; every shorter stem spells its owner name
// exactly, so two owners never share a file.
std::string owner_file_stem(std::string_view owner, FileNameRules rules = {});
// The owner name a stem spells: each %XX back to its byte. A stem cut for
// length gives back its readable prefix with the hash, not the whole name.
std::string owner_from_stem(std::string_view stem);

// <base>/state, where every owner's state file lies.
std::filesystem::path state_folder(const std::filesystem::path& base);
// <base>/history, where every owner's history lies.
std::filesystem::path history_folder(const std::filesystem::path& base);
// <base>/report, where every owner's page lies.
std::filesystem::path page_folder(const std::filesystem::path& base);
// <base>/log, where every owner's log lies.
std::filesystem::path owner_log_folder(const std::filesystem::path& base);

// <base>/state/<stem>.json
std::filesystem::path state_path(const std::filesystem::path& base, std::string_view owner,
                                 FileNameRules rules = {});
// <base>/history/<stem>.jsonl
std::filesystem::path history_path(const std::filesystem::path& base, std::string_view owner,
                                   FileNameRules rules = {});
// <base>/report/<stem>.html
std::filesystem::path page_path(const std::filesystem::path& base, std::string_view owner,
                                FileNameRules rules = {});
// <base>/log/<stem>.log
std::filesystem::path owner_log_path(const std::filesystem::path& base, std::string_view owner,
                                     FileNameRules rules = {});
// The log of the lines said before the host named the owner, shared by
// every instance under base: <base>/kelto-shell.log. It lies outside the
// owners' folders, so that no owner's name can give a log the same name.
std::filesystem::path unbound_log_path(const std::filesystem::path& base);

// The files a resident keeps for its owner.
struct OwnerFiles {
  std::filesystem::path state;    // the owner state (state_path)
  std::filesystem::path history;  // the history of what pacing did (history_path)
  std::filesystem::path page;     // the page drawn from it (page_path)
};

// The files of owner under base, named by rules.
OwnerFiles owner_files(const std::filesystem::path& base, std::string_view owner,
                       FileNameRules rules);

}  // namespace kelto

// files: the file system as the state file needs it: reading a whole file,
// making a folder with its ancestors, replacing a file durably, and where
// the state lives and what file names it may use. files_posix.cpp and
// files_windows.cpp say how. Failures come back as one line of reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>


namespace kelto {

// What the file system under the state folder refuses as a file name or
// takes for another; the defaults are Linux's (native_file_name_rules says
// the running platform's).
struct FileNameRules {
  bool case_folded = false;   // names that differ only in case are one file
  bool device_names = false;  // CON, NUL, COM1, ... name devices, even before a dot
  bool operator==(const FileNameRules&) const = default;
};

// The whole file; none when it is missing or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Makes dir and its missing ancestors; the reason when that fails.
std::optional<std::string> create_folders(const std::filesystem::path& dir);
// A rename that another program refuses for a moment (on Windows, by
// holding the file open without delete sharing) is tried this many times in
// all, RENAME_PAUSE_MS apart, before the replace fails: about a second.
constexpr int RENAME_TRIES = 10;
constexpr std::uint64_t RENAME_PAUSE_MS = 100;

// Replaces path with text so that path always holds either the old or the
// new file, and the new one survives a crash or power loss once this
// returns: text goes into tmp, which is flushed to disk and renamed over
// path. Never deletes or truncates path first. The reason when it fails;
// then path is as it was. pause runs between two tries of a held rename;
// none sleeps RENAME_PAUSE_MS.
std::optional<std::string> replace_file(const std::filesystem::path& path,
                                        const std::filesystem::path& tmp, std::string_view text,
                                        const std::function<void()>& pause = {});

// The folder the state lives under: `$XDG_STATE_HOME/kelto` when that is
// set and not empty; else `$HOME/.local/state/kelto` on POSIX and
// `%LOCALAPPDATA%\kelto` on Windows.
std::filesystem::path state_base();
// Where each owner's state file lives, as --help tells a person: the rule
// of state_base in this platform's words, indented, one line each.
std::string_view state_location_help();
// The file names this platform's file systems refuse or fold together.
FileNameRules native_file_name_rules();

// A path as messages show it: UTF-8 on every platform.
inline std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kelto

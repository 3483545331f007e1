// files: the file system as the state file and the log need it: reading a
// whole file or its last part, making a folder with its ancestors,
// replacing a file durably through a temporary file of its own, removing
// the temporary files a killed process left, appending one line to a file
// that other processes append to as well, and where the state lives and
// what file names it may use. Reads and appends take regular files alone,
// opened without waiting on anything else. files_posix.cpp (with
// files_linux.cpp or files_darwin.cpp) and files_windows.cpp say how.
// Failures come back as one line of reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "time_units.hpp"

namespace kelto {

// What the file system under the state folder refuses as a file name or
// takes for another; the defaults are Linux's (native_file_name_rules says
// the running platform's).
struct FileNameRules {
  bool case_folded = false;   // names that differ only in case are one file
  bool device_names = false;  // CON, NUL, COM1, ... name devices, even before a dot
  bool operator==(const FileNameRules&) const = default;
};

// The longest file name the file systems we write to take: 255 bytes on
// ext4, xfs, btrfs and tmpfs, 255 UTF-16 units on NTFS (never more than
// its bytes in UTF-8).
constexpr std::size_t FILE_NAME_MAX_BYTES = 255;

// Every read and append below opens whatever is at its path without
// waiting on it and takes a regular file alone (or a link to one): a FIFO,
// a device, a folder or a socket is refused with "open <path>: not a
// regular file (a FIFO)", never read, written or waited on.

// The whole file; none when it is missing or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
struct ReadFailure {
  std::string reason;  // one line, naming the path and the system's reason
  bool operator==(const ReadFailure&) const = default;
};
// The whole file, or why it cannot be read.
std::variant<std::string, ReadFailure> read_file_checked(const std::filesystem::path& path);
// read_lines reads the whole file.
constexpr std::uint64_t WHOLE_FILE = UINT64_MAX;
// Hands the file's lines to `line` in order, each without its line feed
// (nor a carriage return before it); a last line with no line feed is
// handed on too, and a line longer than max_line_bytes is passed over, so
// that no more of the file is held at a time. Of a file larger than
// last_bytes, only the lines that begin within its last last_bytes are
// read, so that no more of it is read either. Why the file cannot be
// read, when it cannot; lines handed on before a read fails stay handed
// on.
std::optional<ReadFailure> read_lines(const std::filesystem::path& path,
                                      const std::function<void(std::string_view)>& line,
                                      std::size_t max_line_bytes,
                                      std::uint64_t last_bytes = WHOLE_FILE);
// What is at path when it is there and no regular file (nor a link to
// one), as refusals name it ("a FIFO", "a folder"); none when nothing is
// there, or a regular file.
std::optional<std::string> irregular_file(const std::filesystem::path& path);
// Makes dir and its missing ancestors, on POSIX each readable by its user
// alone; folders already there stay as they are. The reason when that
// fails.
std::optional<std::string> create_folders(const std::filesystem::path& dir);
// A rename that another program refuses for a moment (on Windows, by
// holding the file open without delete sharing) is tried this many times in
// all, RENAME_PAUSE_MS apart, before the replace fails: about a second.
constexpr int RENAME_TRIES = 10;
constexpr std::uint64_t RENAME_PAUSE_MS = 100;

// Replaces path with text so that path always holds either the old or the
// new file, and the new one survives a crash or power loss once this
// returns: text goes into a temporary file beside path, made new for this
// call (temporary_path), which is flushed to disk and renamed over path;
// on POSIX the new file is readable by its user alone. Never deletes or
// truncates path first, and never opens what is at path. The reason when
// it fails; then path is as it was, and the temporary file gone.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view text);

// Where the pieces of a file's text go, in order.
using TextSink = std::function<void(std::string_view)>;
// Makes a file's text a piece at a time, handing each to the sink; the
// reason when it cannot finish it.
using TextSource = std::function<std::optional<std::string>(const TextSink&)>;
// replace_file with the text that source makes, written as it comes, so
// that no more of it is held at a time than a piece and one write's
// worth. When source fails, its reason comes back and path is as it was.
std::optional<std::string> replace_file_from(const std::filesystem::path& path,
                                             const TextSource& source);

// The temporary file beside path that the serial-th replace of path in the
// process with id pid writes: <name>.<pid>.<serial>.tmp, <name> being
// path's file name cut (never inside a UTF-8 sequence) so that the whole
// fits in FILE_NAME_MAX_BYTES. No two running processes make one name, and
// none but a replace makes a name of that form.
std::filesystem::path temporary_path(const std::filesystem::path& path, std::uint64_t pid,
                                     std::uint64_t serial);
// A temporary file left this long untouched is no running replace's,
// whatever process id it names (ids are used again, quickly on Windows):
// a replace writes its file and renames it within seconds.
constexpr std::uint64_t STALE_TEMPORARY_MS = HOUR_MS;
// Removes the temporary files of path's replaces (temporary_path) that no
// running replace is writing: those whose process has ended, or that
// carry this process's id (call this before this process replaces path),
// or that were last written STALE_TEMPORARY_MS or more before now. A
// temporary file of another running process's replace in the middle of
// its write stays. How many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& path, std::uint64_t now_ms);

// Makes the file at path readable and writable by its user alone on
// POSIX, as every file made for an owner is, when others may read or write
// it (one made by hand, or by an older version); a link is followed. Does
// nothing when there is none, and nothing on Windows, where a file takes
// its access from its folder. The reason when that fails.
std::optional<std::string> make_private(const std::filesystem::path& path);

// Appends line to path, creating the file (readable by its user alone on
// POSIX) when there is none, at the file's end, so that lines that other
// processes append at the same time never cut into it; the reason when it
// fails or writes only part of it, and then the file is as it was: what
// the append wrote of line is cut off again, so that a retry never leaves
// line twice. When the file does not end in a line feed (a line torn by a
// crash), the append puts one before line, so that the torn line stays a
// line of its own and line is whole. Nothing is kept open.
std::optional<std::string> append_line(const std::filesystem::path& path, std::string_view line);
// The size of the file at path; 0 when there is none or it cannot be read.
std::uint64_t file_bytes(const std::filesystem::path& path);
// Renames from over to, replacing it, in one try, durably; the reason when
// it fails.
std::optional<std::string> rename_file(const std::filesystem::path& from,
                                       const std::filesystem::path& to);
// Removes the file at path; the reason when it is there still.
std::optional<std::string> remove_file(const std::filesystem::path& path);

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

// A path from UTF-8 text, as the command line gives it, on every platform.
inline std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// ---- For tests only: the program never stops an append short. ----
// From now on, in the calling thread, each append_line leaves the last
// `bytes_short` bytes of its text unwritten (all of it, when it is no
// longer) and fails as on a full disk, as a file system that fills in the
// middle of a line does; 1 stops it just before its line feed. None makes
// appends whole again.
void stop_appends_short(std::optional<std::size_t> bytes_short);

// ---- For tests only: the program waits RENAME_PAUSE_MS between tries. ----
// replace_file, with pause run in place of that wait between two tries of
// a held rename.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view text,
                                        const std::function<void()>& pause);

// ---- For tests only: the program never makes a write fail. ----
// While one lives, every replace_file and replace_file_from of this
// process fails once its temporary file holds part of the text, as on a
// disk that fills: "write <tmp>: no space left (a test's fault)".
class FailingReplaces {
 public:
  FailingReplaces();
  ~FailingReplaces();
  FailingReplaces(const FailingReplaces&) = delete;
  FailingReplaces& operator=(const FailingReplaces&) = delete;
};

}  // namespace kelto

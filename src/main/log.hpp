// log: every line the program writes to standard error, which the host
// discards, written there and, with its local date and time, to a log file
// the owner can open. Owns the line they keep, the
// masking of the link token, their bound and how a full one moves aside;
// what is said of a log that cannot be written is its tries' (retry.hpp);
// appending a line is the files service's (platform/files.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "main/retry.hpp"
#include "platform/files.hpp"

namespace kelto {

// A log file holds at most this much: before a line that would take it past,
// the file moves aside to <name>.1, replacing the older file there. An
// owner's log thus takes at most twice this, 1 MiB. (Instances writing one
// file at the same moment may each add a line past it.)
constexpr std::uint64_t LOG_FILE_MAX_BYTES = std::uint64_t{512} << 10;
// A log line keeps at most this many characters of its text; standard error
// keeps the whole.
constexpr std::size_t LOG_TEXT_MAX_CHARS = 1000;

// Where a full log moves aside: <path>.1.
std::filesystem::path older_log_path(const std::filesystem::path& path);

// One line of text as the log keeps it, "2026-12-14 14:05:09 [4711] text\n":
// the link token masked (redact_link), every control character a space, cut
// to LOG_TEXT_MAX_CHARS. The mask comes before the cut, so no part of the
// token is left either.
std::string log_line(std::string_view date_time, std::uint64_t pid, std::string_view text,
                     std::string_view link);

// Whether a log file of size_bytes moves aside before line_bytes more are
// appended, so that it never holds more than max_bytes. An empty file never
// moves: a single line longer than the bound still lands.
bool log_moves_aside(std::uint64_t size_bytes, std::size_t line_bytes, std::uint64_t max_bytes);

// The log of one process: lines to standard error and to one log file.
// Single-threaded.
class Log {
 public:
  struct Ports {
    std::function<void(std::string_view)> to_stderr;      // writes its text as it is
    std::function<std::uint64_t()> now_ms;                // the wall clock, ms since the Unix epoch
    std::function<std::string(std::uint64_t)> date_time;  // local "2026-12-14 14:05:09"
    std::uint64_t pid = 0;
    std::uint64_t max_bytes = LOG_FILE_MAX_BYTES;
  };
  explicit Log(Ports ports) : ports_(std::move(ports)) {}

  // The link token masked in every line from now on, on standard error too.
  void mask(std::string link) { link_ = std::move(link); }
  // Lines go to this file from now on; an empty path keeps them on standard
  // error alone.
  void write_to(std::filesystem::path file) { file_ = std::move(file); }
  const std::filesystem::path& file() const { return file_; }

  // Writes text to standard error and each of its lines to the log file.
  // When the log file cannot be written (nor its folder made, nor a full
  // one moved aside), the line goes to standard error alone, and standard
  // error says so the first time; the first line that lands again says,
  // there and in the file, since when and how many lines the file misses.
  void say(std::string_view text);
  // Writes a line to the log file alone: what the owner may want to read
  // later, but a person at the terminal needs not see.
  void note(std::string_view text);

 private:
  // The reason the line did not land; none when it did.
  std::optional<std::string> append(std::string_view text, std::uint64_t now);
  // Moves the full log file aside before a line of line_bytes; the reason
  // when the file is still full.
  std::optional<std::string> move_aside(std::size_t line_bytes);
  void keep(std::string_view text);

  Ports ports_;
  std::string link_;
  std::filesystem::path file_;
  Retry tries_{{"the log cannot be written, so lines go to standard error alone",
                "the log is written again"}};
  std::uint64_t missed_ = 0;  // lines the file missed since it failed
};

// The log of this process: standard error, the wall clock, its own id. It
// writes to no file until it is told one.
Log& process_log();
// "kelto-shell: <text>" on standard error and in the process's log.
void diagnose(std::string_view text);
// "kelto-shell: <text>" in the process's log alone.
void log_note(std::string_view text);

}  // namespace kelto

// files_native: what each platform does its own way for files.hpp, in
// files_posix.cpp and files_windows.cpp: opening a file to read it (a
// regular file only, without waiting on whatever else is there), the two
// steps of replace_file, and what a path names. Whether a step is tried
// again, how a temporary file is named, and how small pieces are gathered
// into writes, is decided in files.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/files.hpp"

namespace kelto {

// A file is read this much at a time.
constexpr std::size_t READ_CHUNK_BYTES = 64 << 10;

// One regular file open for reading, closed when it goes.
class FileReader {
 public:
  // The file at path, or why it cannot be read. Whatever is there is opened
  // without waiting (a FIFO with no writer, a device) and refused unless it
  // is a regular file (irregular_reason, naming what it is).
  static std::variant<FileReader, ReadFailure> open(const std::filesystem::path& path);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&&) = delete;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }
  // Goes to offset bytes from the start; why it cannot, when it cannot.
  std::optional<ReadFailure> seek(std::uint64_t offset);
  // Reads up to READ_CHUNK_BYTES into buf from where it is: how many (0 at
  // the end), or why it cannot.
  std::variant<std::size_t, ReadFailure> read(char (&buf)[READ_CHUNK_BYTES]);

 private:
  FileReader(std::intptr_t native, std::filesystem::path path, std::uint64_t size)
      : native_(native), path_(std::move(path)), size_(size) {}

  std::intptr_t native_;  // a file descriptor, or a HANDLE
  std::filesystem::path path_;
  std::uint64_t size_;
};

// The refusal of a file that is no regular file: "open <path>: not a
// regular file (<what>)", what being the system's kind ("a FIFO").
std::string irregular_reason(const std::filesystem::path& path, std::string_view what);

struct WriteRefusal {
  std::string reason;  // one line, naming the path
  bool taken = false;  // something is at tmp already: it is not this call's
};
// Creates tmp, which must not be there yet (nor a link of that name),
// readable by its user alone on POSIX; writes each piece that source hands
// on as it comes and flushes the file to disk. The refusal when that fails
// or source does; tmp may then hold part of the text, and is this call's
// own unless the refusal says it is taken.
std::optional<WriteRefusal> write_synced(const std::filesystem::path& tmp,
                                         const TextSource& source);

// What append_line writes in its one write: line, after a line feed when
// the file ends torn; held keeps that text while it is written.
std::string_view appended_text(std::string_view line, bool torn, std::string& held);

// How many of text_bytes an append may write before it fails as on a
// full disk: all of them, unless a test made appends stop short
// (stop_appends_short).
std::size_t append_bytes_allowed(std::size_t text_bytes);

struct RenameRefusal {
  std::string reason;  // one line, naming the path
  bool held = false;   // another program holds the file: worth trying again
};
// Renames tmp over path, replacing it, and returns once the rename itself
// is on disk.
std::optional<RenameRefusal> rename_synced(const std::filesystem::path& tmp,
                                           const std::filesystem::path& path);

// When the file at path was last written, in ms since the Unix epoch; none
// when there is none or it cannot be looked at.
std::optional<std::uint64_t> modified_ms(const std::filesystem::path& path);

}  // namespace kelto

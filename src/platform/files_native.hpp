// files_native: reading a file and the two steps of replace_file (files.hpp)
// that each platform takes its own way, files_posix.cpp and files_windows.cpp. Whether a step
// is tried again, and how small pieces are gathered into writes, is decided
// in files.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace kelto {

// A file is read this much at a time.
constexpr std::size_t READ_CHUNK_BYTES = 64 << 10;

// Hands the file's bytes to `chunk` in order, a piece at a time; why it
// cannot be read, when it cannot.
std::optional<ReadFailure> read_chunks(const std::filesystem::path& path,
                                       const std::function<void(std::string_view)>& chunk);

// Creates or truncates tmp, writes each piece that source hands on as it
// comes and flushes the file to disk. The reason when that fails or source
// does; tmp may then hold part of the text.
std::optional<std::string> write_synced(const std::filesystem::path& tmp, const TextSource& source);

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

}  // namespace kelto

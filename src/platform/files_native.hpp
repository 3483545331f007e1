// files_native: the two steps of replace_file (files.hpp) that each platform
// takes its own way, files_posix.cpp and files_windows.cpp. Whether a step
// is tried again is decided in files.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelto {

// Creates or truncates tmp, writes all of text and flushes it to disk. The
// reason when that fails.
std::optional<std::string> write_synced(const std::filesystem::path& tmp, std::string_view text);

struct RenameRefusal {
  std::string reason;  // one line, naming the path
  bool held = false;   // another program holds the file: worth trying again
};
// Renames tmp over path, replacing it, and returns once the rename itself
// is on disk.
std::optional<RenameRefusal> rename_synced(const std::filesystem::path& tmp,
                                           const std::filesystem::path& path);

}  // namespace kelto

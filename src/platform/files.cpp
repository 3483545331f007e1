#include "platform/files.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/files_native.hpp"

namespace kelto {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto read = read_file_checked(path);
  if (auto* text = std::get_if<std::string>(&read)) return std::move(*text);
  return std::nullopt;
}

std::optional<std::string> rename_file(const std::filesystem::path& from,
                                       const std::filesystem::path& to) {
  auto refused = rename_synced(from, to);
  if (!refused) return std::nullopt;
  return std::move(refused->reason);
}

// The standard library speaks each platform's own folder calls already.
std::optional<std::string> create_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

std::optional<std::string> replace_file(const std::filesystem::path& path,
                                        const std::filesystem::path& tmp, std::string_view text) {
  return replace_file(path, tmp, text, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(RENAME_PAUSE_MS));
  });
}

std::optional<std::string> replace_file(const std::filesystem::path& path,
                                        const std::filesystem::path& tmp, std::string_view text,
                                        const std::function<void()>& pause) {
  if (auto error = write_synced(tmp, text)) return error;
  for (int tries = 1;; ++tries) {
    auto refused = rename_synced(tmp, path);
    if (!refused) return std::nullopt;
    if (!refused->held || tries == RENAME_TRIES) return std::move(refused->reason);
    pause();
  }
}

}  // namespace kelto

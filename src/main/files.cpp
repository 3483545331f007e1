#include "main/files.hpp"

#include <system_error>

namespace kelto {

// The standard library speaks each platform's own folder calls already.
std::optional<std::string> create_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

}  // namespace kelto

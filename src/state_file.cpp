#include "state_file.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"

namespace kelto {

OwnerState load(const std::filesystem::path& path) {
  try {
    const auto text = read_file(path);
    if (!text) return {};
    return read_state(*text);
  } catch (...) {
    // Out of memory on a huge file: still only the default state.
    return {};
  }
}

std::optional<std::string> save(const std::filesystem::path& path, const OwnerState& state) {
  const auto dir = path.parent_path();
  // A bare file name would land in whatever folder the process runs in.
  if (dir.empty()) return "no folder for the state file";
  if (const auto error = create_folders(dir)) {
    return fmt::format("state dir create failed under {}: {}", path_text(dir), *error);
  }
  const auto rendered = render_state_checked(state);
  if (!rendered.error.empty()) return "state serialize failed: " + rendered.error;
  if (const auto error = replace_file(path, rendered.text)) {
    return "state save failed: " + *error;
  }
  return std::nullopt;
}

}  // namespace kelto

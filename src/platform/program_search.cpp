/*
 * Turns a program name into a path by building candidates in order and asking the caller's is_file
 * about each; the first yes wins. The folder list and the extension list go through the same
 * splitter, and one lambda tries a single folder with every extension before the search moves on,
 * so folder order outranks extension order. The batch file check stands apart and judges the
 * path's text alone.
 */
#include "platform/program_search.hpp"

#include <vector>

#include "text.hpp"

namespace kelto {

namespace {

// The items are views into list, so its text must outlive them. Empty items are dropped: "a;;b;"
// gives a and b.
std::vector<std::string_view> split_list(std::string_view list) {
  std::vector<std::string_view> items;
  while (!list.empty()) {
    const std::size_t semicolon = list.find(';');
    const std::string_view item = list.substr(0, semicolon);
    if (!item.empty()) items.push_back(item);
    if (semicolon == std::string_view::npos) break;
    list.remove_prefix(semicolon + 1);
  }
  return items;
}

bool has_folder(std::string_view name) {
  return name.find_first_of("/\\") != std::string_view::npos ||
         (name.size() >= 2 && name[1] == ':');
}

// The extension of the last part of a path, dot included; empty when none.
std::string_view extension(std::string_view path) {
  const std::size_t last_part = path.find_last_of("/\\:");
  const std::string_view part =
      last_part == std::string_view::npos ? path : path.substr(last_part + 1);
  // A dot that opens the last part starts no extension: ".hox" has none, while "hox.cmd" gives
  // ".cmd".
  const std::size_t dot = part.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : part.substr(dot);
}

}  // namespace

std::optional<std::string> find_windows_program(
    std::string_view name, std::string_view path_env, std::string_view pathext_env,
    const std::function<bool(const std::string&)>& is_file) {
  if (name.empty()) return std::nullopt;
  const auto extensions = split_list(pathext_env.empty() ? DEFAULT_PATHEXT : pathext_env);
  const auto in_folder = [&](std::string_view folder) -> std::optional<std::string> {
    std::string base(folder);
    // The separator is added only where it is missing: "C:\bin" and "C:\bin\" both give
    // "C:\bin\hox".
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    base += name;
    if (!extension(name).empty()) {
      if (is_file(base)) return base;
      return std::nullopt;
    }
    for (const std::string_view ext : extensions) {
      std::string candidate = base + std::string(ext);
      if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
  };
  // With an empty folder the lambda puts nothing in front, so the name is tried as written.
  if (has_folder(name)) return in_folder("");
  for (std::string_view folder : split_list(path_env)) {
    // A folder may be written in quotes, as cmd.exe allows.
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (auto found = in_folder(folder)) return found;
  }
  return std::nullopt;
}

bool is_batch_file(std::string_view path) {
  // Windows drops trailing dots and spaces from a file name: `hox.cmd. `
  // opens hox.cmd.
  while (!path.empty() && (path.back() == '.' || path.back() == ' ')) path.remove_suffix(1);
  const std::string_view ext = extension(path);
  return equal_ignoring_ascii_case(ext, ".bat") || equal_ignoring_ascii_case(ext, ".cmd");
}

}  // namespace kelto

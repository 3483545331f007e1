// program_search: which file a host program name means on Windows, found
// the way Windows finds a command: along PATH, trying each extension of
// PATHEXT. Pure text in and out: the caller says which files exist.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelto {

// Used when PATHEXT is unset or empty.
constexpr std::string_view DEFAULT_PATHEXT = ".COM;.EXE;.BAT;.CMD";

// The file name names: a name with a folder in it (a slash, a backslash or
// a drive) is looked for where it says; a bare name in each folder of
// path_env (separated by ';') in turn, never in the current folder. A name
// with an extension is tried as it is; one without, with each extension of
// pathext_env in turn. None when no candidate is a file.
std::optional<std::string> find_windows_program(
    std::string_view name, std::string_view path_env, std::string_view pathext_env,
    const std::function<bool(const std::string&)>& is_file);

// Whether Windows would hand the file to cmd.exe to run: a .bat or .cmd, in
// any case.
bool is_batch_file(std::string_view path);

}  // namespace kelto

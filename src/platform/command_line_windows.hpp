// command_line on Windows: the command line as CreateProcessW takes it.
// For the platform's own files only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"

namespace kelto {

// The command line of program with args in UTF-16; none when it cannot be
// passed unchanged or is longer than Windows takes.
std::optional<std::wstring> wide_command_line(std::string_view program,
                                              const std::vector<std::string>& args);

}  // namespace kelto

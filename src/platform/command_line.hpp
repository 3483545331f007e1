// command_line: the one command line Windows hands a new process, built so
// that the Microsoft C runtime's parser (what wmain and CommandLineToArgvW
// see) gives back the program path and every argument unchanged. Pure text,
// UTF-8 in and out, so its rules are checked on every platform; the Windows
// runner converts the line to UTF-16 and keeps within its length limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// The program path, quoted, then each argument; none when they cannot be
// passed unchanged: a NUL byte anywhere ends the line early, and the program
// path ends at its first quote whatever stands before it.
std::optional<std::string> windows_command_line(std::string_view program,
                                                const std::vector<std::string>& args);

}  // namespace kelto

// entry: the process entry of kelto-shell, called by the platform's tiny
// main (program_posix.cpp, program_windows.cpp) with the arguments as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelto {

// Runs the program with the arguments after the program name; none when
// one of them could not be read as text. Returns the exit status.
int shell_main(const std::optional<std::vector<std::string>>& args);

}  // namespace kelto

// command_line: what one command line carries. Builds the command line
// Windows hands a new process, so that the Microsoft C runtime's parser
// (what wmain and CommandLineToArgvW see) gives back the program path and
// every argument unchanged: pure text, UTF-8 in and out, so its rules are
// checked on every platform. Fits a message body to one command line,
// cutting it visibly: the cut is decided here, once; how much one command
// line holds is the platform's (command_line_posix.cpp,
// command_line_windows.cpp).
#pragma once

#include <functional>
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

// Ends a text cut to fit one command line: visible, so that nobody takes
// the cut text for the whole.
constexpr std::string_view CUT_MARK = " … [cut: too long for one command line]";

// Whether this platform starts program with args, as far as their length
// goes: on Windows the whole command line (windows_command_line) within what
// CreateProcessW takes; on Linux each of them, the program's name included,
// within what one argument may hold.
bool fits_one_command_line(std::string_view program, const std::vector<std::string>& args);

// text unchanged when fits(text); else its longest start of whole UTF-8
// characters that fits followed by CUT_MARK; CUT_MARK alone when nothing
// of it fits.
std::string cut_to_fit(std::string text, const std::function<bool(std::string_view)>& fits);

// last as it can be passed after args to program: unchanged when the whole
// fits one command line (fits_one_command_line); else cut to fit.
std::string fit_last_argument(std::string_view program, const std::vector<std::string>& args,
                              std::string last);

}  // namespace kelto

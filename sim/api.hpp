// api: the host commands that kelto-shell runs.
// Owns the table of argument lists the host accepts (the host contract the
// program relies on) and answers each accepted command from the host folder
// as the host would. Any other argument list fails as a real command-line
// tool fails: one line on standard error and exit status 2.
#pragma once

#include <string>
#include <string_view>

#include "cli.hpp"

namespace hoxsim {

// Whether word (the first word of a command line) names a host command.
bool is_host_command(std::string_view word);

// Runs one host command: all the words, `api` or `send` included.
int host_command(Args args);

// The usage lines of the table with what each command answers, for --help.
std::string host_usage();

}  // namespace hoxsim

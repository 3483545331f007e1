#include <algorithm>

#include "platform/command_line.hpp"

namespace kelto {

namespace {

// Linux takes no single argument of MAX_ARG_STRLEN bytes or more, its NUL
// included: 32 pages. macOS and the BSDs bound only the whole list with
// the environment (ARG_MAX), at 256 KiB or more.
constexpr std::size_t ARGUMENT_MAX_BYTES = 131072;

}  // namespace

bool fits_one_command_line(std::string_view program, const std::vector<std::string>& args) {
  return program.size() < ARGUMENT_MAX_BYTES &&
         std::all_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg.size() < ARGUMENT_MAX_BYTES; });
}

}  // namespace kelto

#include "platform/command_line_windows.hpp"

#include "platform/utf16_windows.hpp"

namespace kelto {

namespace {

// The longest command line CreateProcessW takes, in UTF-16 units with its
// terminating NUL. Wine silently cuts a longer one where Windows refuses
// it: refused here on both, an argument never arrives cut short.
constexpr std::size_t COMMAND_LINE_MAX = 32767;

}  // namespace

std::optional<std::wstring> wide_command_line(std::string_view program,
                                              const std::vector<std::string>& args) {
  const auto line = windows_command_line(program, args);
  if (!line) return std::nullopt;
  auto wide = to_utf16(*line);
  if (!wide || wide->size() >= COMMAND_LINE_MAX) return std::nullopt;
  return wide;
}

bool fits_one_command_line(std::string_view program, const std::vector<std::string>& args) {
  return wide_command_line(program, args).has_value();
}

}  // namespace kelto

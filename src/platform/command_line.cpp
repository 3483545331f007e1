#include "platform/command_line.hpp"

#include <algorithm>

namespace kelto {

namespace {

// The runtime splits arguments at spaces and tabs; other parsers split at
// line feeds and vertical tabs too, and a quote needs a quoted argument to
// be read back as itself.
bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// Backslashes are literal except in a run that ends at a quote: there 2n
// of them read as n and the quote opens or closes quoting, while 2n + 1 read
// as n and a literal quote.
void append_argument(std::string& line, std::string_view arg) {
  if (!needs_quotes(arg)) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    line += c;
    backslashes = 0;
  }
  // The closing quote follows: the run before it is doubled, or it would
  // escape that quote.
  line.append(2 * backslashes, '\\');
  line += '"';
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<std::string> windows_command_line(std::string_view program,
                                                const std::vector<std::string>& args) {
  // The program path is read up to the next quote with no backslash rules,
  // so quoting it keeps spaces and a trailing backslash as they are.
  if (holds_nul(program) || program.find('"') != std::string_view::npos) return std::nullopt;
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return holds_nul(a); })) {
    return std::nullopt;
  }
  std::string line;
  line += '"';
  line += program;
  line += '"';
  for (const auto& arg : args) {
    line += ' ';
    append_argument(line, arg);
  }
  return line;
}

}  // namespace kelto

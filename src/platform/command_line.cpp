#include "platform/command_line.hpp"

#include <algorithm>
#include <utility>

#include "text.hpp"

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

std::string cut_to_fit(std::string text, const std::function<bool(std::string_view)>& fits) {
  if (fits(text)) return text;
  // The character starts of text, so a cut never splits one.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    at += std::min(utf8_char_bytes(static_cast<unsigned char>(text[at])), text.size() - at);
  }
  // The most characters that fit with the mark: fits is monotone in the
  // length, so a binary search over the counts finds it.
  const auto with_mark = [&](std::size_t chars) {
    const std::size_t bytes = chars < starts.size() ? starts[chars] : text.size();
    return text.substr(0, bytes) + std::string(CUT_MARK);
  };
  std::size_t low = 0;  // fits, or nothing does
  std::size_t high = starts.size();
  while (low < high) {
    const std::size_t mid = low + (high - low + 1) / 2;
    if (fits(with_mark(mid))) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return with_mark(low);
}

std::string fit_last_argument(std::string_view program, const std::vector<std::string>& args,
                              std::string last) {
  return cut_to_fit(std::move(last), [&](std::string_view text) {
    std::vector<std::string> all = args;
    all.emplace_back(text);
    return fits_one_command_line(program, all);
  });
}

}  // namespace kelto

#include "main/identity.hpp"

#include <algorithm>
#include <utility>

namespace kelto {

namespace {

constexpr std::string_view WHITESPACE = " \t\n\r\f\v";
constexpr std::string_view DEAD_TOKEN = "no instance holds this link token";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (true) {
    at = text.find_first_not_of(WHITESPACE, at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(WHITESPACE, at), text.size());
    pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

}  // namespace

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(WHITESPACE);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(WHITESPACE);
  return text.substr(first, last - first + 1);
}

TrimmedLines::Iterator::Iterator(std::string_view text, std::size_t at) : text_(text), at_(at) {
  read_line();
}

TrimmedLines::Iterator& TrimmedLines::Iterator::operator++() {
  at_ = next_;
  read_line();
  return *this;
}

void TrimmedLines::Iterator::read_line() {
  if (at_ > text_.size()) return;
  const std::size_t end = std::min(text_.find('\n', at_), text_.size());
  line_ = trim(text_.substr(at_, end - at_));
  next_ = end + 1;
}

std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Options> read_options(const std::vector<std::string>& args) {
  auto link = flag_value(args, "--link");
  if (!link || link->empty()) return std::nullopt;
  return Options{std::move(*link), Identity{flag_value(args, "--owner"), flag_value(args, "--id")}};
}

Identity resolve_ids(std::string_view out, const Identity& overrides) {
  constexpr std::string_view BOUND = "BOUND_SHELL:";
  Identity detected;
  for (const std::string_view line : trimmed_lines(out)) {
    if (!starts_with(line, BOUND)) continue;
    const auto pieces = split_whitespace(line.substr(BOUND.size()));
    if (!pieces.empty()) detected.id = std::string(pieces.front());
    for (const std::string_view piece : pieces) {
      if (starts_with(piece, "owner=")) {
        detected.owner = std::string(piece.substr(6));
        break;
      }
    }
    break;  // only the first bound line counts
  }
  return Identity{overrides.owner ? overrides.owner : detected.owner,
                  overrides.id ? overrides.id : detected.id};
}

bool link_refused(std::string_view text) {
  for (const std::string_view line : trimmed_lines(text)) {
    const bool refusal =
        starts_with(line, "AUTH_REFUSED:") || starts_with(line, "DRIVE_POLL_REFUSED:");
    if (refusal && line.find(DEAD_TOKEN) != std::string_view::npos) return true;
  }
  return false;
}

bool bind_refused(std::string_view text) {
  for (const std::string_view line : trimmed_lines(text)) {
    if (starts_with(line, "BIND_SHELL_REFUSED:")) return true;
  }
  return false;
}

const std::vector<std::string>& ping_flags() {
  static const std::vector<std::string> flags{"--idle-only", "--ephemeral"};
  return flags;
}

const std::vector<std::string>& answer_flags() {
  static const std::vector<std::string> flags{"--active-only"};
  return flags;
}

}  // namespace kelto

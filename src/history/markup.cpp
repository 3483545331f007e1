#include "history/markup.hpp"

#include "text.hpp"

namespace kelto {

namespace {

// The entity a character with a meaning in markup stands as; empty for
// any other.
std::string_view entity(char c) {
  switch (c) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

}  // namespace

std::string escaped(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size(); ++at) {
    const std::string_view tail = std::string_view(valid).substr(at);
    const auto c = static_cast<unsigned char>(valid[at]);
    if (tail.starts_with("\uFFFE") || tail.starts_with("\uFFFF")) {
      out += "\uFFFD";
      at += 2;
    } else if (c < 0x20 && c != '\t' && c != '\n') {
      out += "\uFFFD";
    } else if (const auto named = entity(valid[at]); !named.empty()) {
      out += named;
    } else {
      out.push_back(valid[at]);
    }
  }
  return out;
}

std::string num(double value) { return fmt::format("{:.1f}", value); }

}  // namespace kelto

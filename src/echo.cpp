#include "echo.hpp"

#include <algorithm>

namespace kelto {
namespace {

// Length in bytes of the UTF-8 sequence that starts with lead; a byte that
// starts none counts as a character of its own.
std::size_t sequence_bytes(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  return 1;
}

}  // namespace

std::string echo_cut(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t chars = 0; chars < ECHO_CHARS && at < text.size(); ++chars) {
    at += std::min(sequence_bytes(static_cast<unsigned char>(text[at])), text.size() - at);
  }
  if (at == text.size()) return std::string(text);
  std::string cut(text.substr(0, at));
  cut += "\u2026";
  return cut;
}

}  // namespace kelto

#include "text.hpp"

#include <algorithm>
#include <cstring>

namespace kelto {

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

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = text.find_first_not_of(WHITESPACE); at != std::string_view::npos;
       at = text.find_first_not_of(WHITESPACE, at)) {
    const std::size_t end = std::min(text.find_first_of(WHITESPACE, at), text.size());
    pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

std::optional<std::uint64_t> parse_digits(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t chars = 0; chars < max_chars && at < text.size(); ++chars) {
    at += std::min(utf8_char_bytes(static_cast<unsigned char>(text[at])), text.size() - at);
  }
  if (at == text.size()) return std::string(text);
  std::string cut(text.substr(0, at));
  cut += "…";
  return cut;
}

namespace {

// The length of the well-formed UTF-8 sequence at bytes[i], or 0 when there
// is none; then `taken` is the length of the maximal invalid subpart.
std::size_t utf8_sequence(std::string_view bytes, std::size_t i, std::size_t& taken) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  taken = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) return 0;
    const unsigned char next = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (next < lo || next > hi) return 0;
    ++taken;
  }
  return taken;
}

}  // namespace

std::size_t utf8_valid_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Eight ASCII bytes at a time: host output is mostly ASCII.
    std::uint64_t word = 0;
    if (bytes.size() - i >= sizeof word) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    std::size_t taken = 0;
    const std::size_t len = utf8_sequence(bytes, i, taken);
    if (len == 0) return i;
    i += len;
  }
  return i;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t valid = utf8_valid_prefix(bytes.substr(i));
    text.append(bytes.substr(i, valid));
    i += valid;
    if (i == bytes.size()) break;
    std::size_t taken = 0;
    utf8_sequence(bytes, i, taken);
    text.append("\xEF\xBF\xBD");
    i += taken;
  }
  return text;
}

}  // namespace kelto

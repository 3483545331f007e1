#include "text.hpp"

#include <algorithm>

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

}  // namespace kelto

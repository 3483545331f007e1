// text: the small helpers on plain text that every module shares: what
// counts as whitespace, trimming and splitting, unsigned numbers, counting
// and cutting UTF-8 characters, and the prefix that opens every message to
// the agent. Pure functions; nothing here allocates unless it returns text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// Every message to the agent begins with this: U+27F3, a space, the
// program's name in bold.
constexpr std::string_view KELTO_PREFIX = "⟳ **kelto**";

// Space, tab, line feed, carriage return, vertical tab and form feed.
constexpr std::string_view WHITESPACE = " \t\n\r\v\f";

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// text without whitespace at either end.
std::string_view trim(std::string_view text);
// The pieces of text between runs of whitespace.
std::vector<std::string_view> split_whitespace(std::string_view text);

// The lines of a text: split at line feeds, each trimmed of whitespace at
// both ends; n line feeds give n + 1 lines. Read one at a time, so a host
// that prints millions of lines costs no memory; the text must outlive it.
class TrimmedLines {
 public:
  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(std::string_view text, std::size_t at);
    std::string_view operator*() const { return line_; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    void read_line();

    std::string_view text_;
    std::size_t at_ = 0;  // start of the current line; past the end when done
    std::size_t next_ = 0;
    std::string_view line_;
  };

  explicit TrimmedLines(std::string_view text) : text_(text) {}
  Iterator begin() const { return {text_, 0}; }
  Iterator end() const { return {text_, text_.size() + 1}; }

 private:
  std::string_view text_;
};

inline TrimmedLines trimmed_lines(std::string_view text) { return TrimmedLines(text); }

// The value of a run of ASCII digits: none when text is empty, holds any
// other character (a sign or a space included) or exceeds max.
std::optional<std::uint64_t> parse_digits(
    std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
// text without one leading `+`, for the formats that allow one.
constexpr std::string_view skip_plus(std::string_view text) {
  return text.starts_with('+') ? text.substr(1) : text;
}

// Length in bytes of the UTF-8 character that starts with lead; a byte that
// starts none counts as a character of its own.
constexpr std::size_t utf8_char_bytes(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  return 1;
}

// text unchanged when it has at most max_chars characters (counted as
// utf8_char_bytes does); else its first max_chars characters and "…".
std::string cut_chars(std::string_view text, std::size_t max_chars);

// The length of the longest prefix of bytes that is valid UTF-8 (no
// overlong forms, surrogates or points above U+10FFFF).
std::size_t utf8_valid_prefix(std::string_view bytes);
// Valid UTF-8 unchanged; each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kelto

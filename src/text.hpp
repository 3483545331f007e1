// text: the small helpers on plain text that every module shares: what
// counts as whitespace, trimming and splitting, unsigned numbers, hex digits,
// counting, cutting and checking UTF-8 characters. Pure functions; nothing
// here allocates unless it returns text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// Space, tab, line feed, carriage return, vertical tab and form feed.
constexpr std::string_view WHITESPACE = " \t\n\r\v\f";

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// c in upper case when it is an ASCII letter; any other byte as it is.
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether a and b are the same text once ASCII letters are folded.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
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

// An owner's setting read from the text of an environment variable (none
// when unset): a whole number of ASCII digits from min to max. Text that is
// no such number leaves no value and is `invalid`, for the caller to say.
struct NumberSetting {
  std::optional<std::uint64_t> value;
  bool invalid = false;
  bool operator==(const NumberSetting&) const = default;
};
NumberSetting read_number_setting(std::optional<std::string_view> text, std::uint64_t min,
                                  std::uint64_t max);
// Decodes hex digits (either case), two to a byte, into out, which takes
// exactly half as many bytes as hex has digits. False when a size disagrees
// or any character is no hex digit; out is then partly written.
[[nodiscard]] bool decode_hex_into(std::string_view hex, std::span<unsigned char> out);

// text with every occurrence of the link token replaced by `<link>`: no
// message, diagnostic or log line repeats the token.
std::string redact_link(std::string_view text, std::string_view link);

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
// The first line of text, trimmed, cut as cut_chars does.
std::string first_line_cut(std::string_view text, std::size_t max_chars);

// The UTF-8 sequence that opens bytes, as a strict reader takes it: no
// overlong form, no surrogate, nothing above U+10FFFF.
struct Utf8Sequence {
  std::size_t length = 0;   // of the well-formed sequence; 0 when none opens bytes
  std::size_t invalid = 0;  // when none: the maximal invalid subpart, 0 only for empty bytes
  bool operator==(const Utf8Sequence&) const = default;
};
constexpr Utf8Sequence utf8_sequence(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, 0};
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1};
  }
  for (std::size_t at = 1; at < length; ++at) {
    if (at >= bytes.size()) return {0, at};
    const auto next = static_cast<unsigned char>(bytes[at]);
    if (next < (at == 1 ? low : 0x80) || next > (at == 1 ? high : 0xBF)) return {0, at};
  }
  return {length, 0};
}

// The length of the longest prefix of bytes that is valid UTF-8.
std::size_t utf8_valid_prefix(std::string_view bytes);
// Valid UTF-8 unchanged; each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The code point that opens text and its length in bytes: a well-formed
// UTF-8 sequence's, else the first byte's value, one byte long. Empty text
// opens none, of length 0.
struct CodePoint {
  char32_t point = 0;
  std::size_t length = 0;
  bool operator==(const CodePoint&) const = default;
};
CodePoint first_code_point(std::string_view text);
// The characters that set or end a direction of their own: U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069.
constexpr bool is_bidi_control(char32_t point) {
  return point == 0x061C || point == 0x200E || point == 0x200F ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// Text from the history or the host made safe to print to a terminal,
// where a control character would act rather than show (an escape
// sequence rewrites the screen or the window's title; a right-to-left
// override reverses what follows): C0 controls and DEL, and bytes that
// are no UTF-8, as `\x1b`; C1 controls, the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and the
// line and paragraph separators as `\u202e`. Everything else, backslashes
// included, as it is: escaping the escaped changes nothing.
std::string terminal_escaped(std::string_view text);
// The same for text of several lines, its line feeds kept.
std::string terminal_lines(std::string_view text);

}  // namespace kelto

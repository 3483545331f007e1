/*
 * Most of these helpers hand back views into the caller's buffer, so trimmed lines and split words
 * last only as long as that buffer; the rest build new strings. Trimming feeds both the line
 * iterator and the first-line cut. UTF-8 handling rests on utf8_sequence: the valid-prefix scan
 * and the terminal escaper step forward by its length, and the lossy decoder skips bad bytes by
 * its invalid count. The only shared data are constant tables, so calls need no order.
 */
#include "text.hpp"

#include <algorithm>
#include <array>

#include "word_scan.hpp"

namespace kelto {

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(WHITESPACE);
  // Empty and all-whitespace text both end here; otherwise substr would be given npos as its start
  // and throw.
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

// Leaves the iterator untouched once it is past the end. The last line stops at size(), so next_
// becomes size() + 1, the position end() holds. For "a\n" lines start at 0 and 2, the second one
// empty, and the iterator then stands at 3.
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
    // end is on whitespace or at size(), and the next search skips the whole run, so no empty
    // piece is pushed.
    at = end;
  }
  return pieces;
}

std::string redact_link(std::string_view text, std::string_view link) {
  // An empty link would match at every position without moving at forward, and the loop would not
  // end.
  if (link.empty()) return std::string(text);
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(link, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at));
    out.append("<link>");
    at = found + link.size();
  }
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

NumberSetting read_number_setting(std::optional<std::string_view> text, std::uint64_t min,
                                  std::uint64_t max) {
  // An unset variable is no mistake of the owner's: no value, and invalid stays false.
  if (!text) return {};
  const auto value = parse_digits(*text, max);
  if (!value || *value < min) return {std::nullopt, true};
  return {value, false};
}

namespace {

// The value of each byte as a hex digit, or -1.
constexpr std::array<std::int8_t, 256> HEX_VALUES = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) {
    values[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(i);
  }
  for (int i = 0; i < 6; ++i) {
    values[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(10 + i);
    values[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(10 + i);
  }
  return values;
}();

// The cast matters where char is signed: a byte from 0x80 up would otherwise index before the
// table.
int hex_value(char c) { return HEX_VALUES[static_cast<unsigned char>(c)]; }

}  // namespace

bool decode_hex_into(std::string_view hex, std::span<unsigned char> out) {
  if (hex.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t chars = 0; chars < max_chars && at < text.size(); ++chars) {
    // A character whose bytes run past the end of text counts as one and stops at the end, so at
    // never exceeds size().
    at += std::min(utf8_char_bytes(static_cast<unsigned char>(text[at])), text.size() - at);
  }
  // Reaching the end means nothing was left out, also when text has exactly max_chars characters.
  // With "héllo" and 2, at stops at byte 3 and the result is "hé…".
  if (at == text.size()) return std::string(text);
  std::string cut(text.substr(0, at));
  cut += "…";
  return cut;
}

std::string first_line_cut(std::string_view text, std::size_t max_chars) {
  text = trim(text);
  // The first trim drops leading blank lines, so the line taken has content unless text is all
  // whitespace; the second drops blanks or a carriage return before the line feed.
  return cut_chars(trim(text.substr(0, text.find('\n'))), max_chars);
}

std::size_t utf8_valid_prefix(std::string_view bytes) {
  const char* const end = bytes.data() + bytes.size();
  const char* at = bytes.data();
  while (true) {
    // Host output is mostly ASCII: pass over it eight bytes at a time.
    at = word_scan::find_stop(at, end, word_scan::high_bytes,
                              [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (at == end) break;
    const std::size_t length = utf8_sequence({at, static_cast<std::size_t>(end - at)}).length;
    if (length == 0) break;
    at += length;
  }
  return static_cast<std::size_t>(at - bytes.data());
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t valid = utf8_valid_prefix(bytes);
    text.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (bytes.empty()) break;
    text.append("\xEF\xBF\xBD");
    // The prefix stopped at bytes that open no sequence, so invalid is at least 1 and the loop
    // advances. A text ending in E2 82 gives invalid 2, hence one replacement for both bytes.
    bytes.remove_prefix(utf8_sequence(bytes).invalid);
  }
  return text;
}

namespace {

bool acts_in_terminal(char32_t point) {
  return (point >= 0x80 && point <= 0x9F) || is_bidi_control(point) || point == 0x2028 ||
         point == 0x2029;
}

constexpr char HEX[] = "0123456789abcdef";

std::string escaped_for_terminal(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Sequence sequence = utf8_sequence(text);
    const std::size_t length = sequence.length == 0 ? 1 : sequence.length;
    const auto byte = static_cast<unsigned char>(text[0]);
    if (sequence.length == 0 ||
        ((byte < 0x20 || byte == 0x7F) && !(keep_line_feeds && byte == '\n'))) {
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    } else if (const char32_t point = first_code_point(text).point; acts_in_terminal(point)) {
      out += "\\u";
      // Four digits are enough: the highest point that acts_in_terminal accepts is U+2069.
      for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(point >> shift) & 0xF];
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

CodePoint first_code_point(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = utf8_sequence(text).length;
  if (length <= 1) return {lead, 1};
  // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 80
  // AE starts as 2, becomes 0x80 after the second byte and 0x202E after the third.
  char32_t point = lead & (0xFFu >> (length + 1));
  for (const char c : text.substr(1, length - 1)) {
    point = static_cast<char32_t>(point << 6 | (static_cast<unsigned char>(c) & 0x3Fu));
  }
  return {point, length};
}

std::string terminal_escaped(std::string_view text) { return escaped_for_terminal(text, false); }

std::string terminal_lines(std::string_view text) { return escaped_for_terminal(text, true); }

}  // namespace kelto

/*
 * Replaces or escapes what markup cannot hold, and fences off names that could reorder the words
 * around them. Both isolating functions decode the name first, then scan it for a code point that
 * affects direction; one wraps the escaped name in an element, while the other returns plain text
 * that its caller must still escape. No state is kept between calls.
 */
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

// Hebrew, Arabic, Syriac, Thaana, N'Ko and their neighbours, their
// presentation forms, and the right-to-left scripts beyond the first plane.
bool right_to_left(char32_t point) {
  return (point >= 0x0590 && point <= 0x08FF) || (point >= 0xFB1D && point <= 0xFDFF) ||
         (point >= 0xFE70 && point <= 0xFEFF) || (point >= 0x10800 && point <= 0x10FFF) ||
         (point >= 0x1E800 && point <= 0x1EFFF);
}

// Walks whole code points, so the text must already be decoded: `at` has to land on the start of a
// sequence each time. The first hit decides, and an empty name gives false.
bool sways_direction(std::string_view valid) {
  for (std::size_t at = 0; at < valid.size();) {
    const auto [point, length] = first_code_point(valid.substr(at));
    if (is_bidi_control(point) || right_to_left(point)) return true;
    at += length;
  }
  return false;
}

}  // namespace

std::string isolated_html(std::string_view name) {
  const std::string valid = decode_utf8_lossy(name);
  return sways_direction(valid) ? "<bdi>" + escaped(valid) + "</bdi>" : escaped(valid);
}

std::string isolated_text(std::string_view name) {
  const std::string valid = decode_utf8_lossy(name);
  if (!sways_direction(valid)) return valid;
  std::string out = "\u2068";
  for (std::size_t at = 0; at < valid.size();) {
    const auto [point, length] = first_code_point(std::string_view(valid).substr(at));
    out += is_bidi_control(point) ? "\uFFFD" : valid.substr(at, length);
    at += length;
  }
  return out + "\u2069";
}

// Works byte by byte on decoded text. Bytes from 0x80 up are copied as they are, since no byte of
// a multibyte UTF-8 sequence equals an ASCII character. A carriage return counts as a control
// character and is replaced; tab and line feed stay.
std::string escaped(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size(); ++at) {
    const std::string_view tail = std::string_view(valid).substr(at);
    const auto c = static_cast<unsigned char>(valid[at]);
    if (tail.starts_with("\uFFFE") || tail.starts_with("\uFFFF")) {
      out += "\uFFFD";
      // Both code points take three bytes: two are skipped here, the third by the loop's own step.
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

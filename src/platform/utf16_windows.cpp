/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into one-line texts. Both
 * conversions call the system twice, first to learn the length and then to fill a string of that
 * length, and give none when either call fails. error_text has the system write its message and
 * passes that through to_utf8.
 */
#include "platform/utf16_windows.hpp"

#include <windows.h>

#include <limits>

#include "text.hpp"

namespace kelto {

std::optional<std::wstring> to_utf16(std::string_view text) {
  // The system call fails on a length of 0, which would make empty text look invalid.
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const int wide =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), wide) !=
      wide) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const int narrow = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size,
                                           nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(narrow), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, out.data(), narrow,
                            nullptr, nullptr) != narrow) {
    return std::nullopt;
  }
  return out;
}

std::string error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast. Placeholders
  // such as %1 stay as they are, since no arguments are passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = to_utf8(std::wstring_view(buffer, length)).value_or("");
  }
  // The buffer is ours to free; text already holds its own copy.
  if (buffer != nullptr) ::LocalFree(buffer);
  text = std::string(trim(text));
  // One line: a system text may end in a line break or hold one.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // Reached when the system has no message for the code or its message did not convert.
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace kelto

// UTF-16, as the Windows API speaks it, and UTF-8, as the program does: the
// conversions at the edge. For the platform's own files only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelto {

// None when text is not valid UTF-8.
std::optional<std::wstring> to_utf16(std::string_view text);
// None when text is not valid UTF-16 (a lone surrogate).
std::optional<std::string> to_utf8(std::wstring_view text);
// The system's words for a GetLastError code, on one line.
std::string error_text(unsigned long code);

}  // namespace kelto

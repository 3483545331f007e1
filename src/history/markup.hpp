// markup: what the owner's page is written with: outside text made safe
// for XML and HTML, numbers as its attributes hold them, and appending
// formatted markup. Pure.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace kelto {

// Appends the formatted text to out.
template <typename... Args>
void put(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// Text that is safe in an XML and HTML text node and in a quoted attribute:
// the characters with a meaning are escaped, and what XML forbids (bytes
// that are no UTF-8, control characters, U+FFFE and U+FFFF) becomes U+FFFD.
std::string escaped(std::string_view text);

// A coordinate or a length in a picture, to a tenth: "12.5".
std::string num(double value);

}  // namespace kelto

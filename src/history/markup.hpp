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

// An outside name (the owner's, a class's) set among the page's own words,
// so that it cannot reorder them: a name that holds a letter of a
// right-to-left script or a bidirectional control (an override would
// reverse the heading it stands in) is isolated; any other is left as it
// is, since nothing in it can move what is around it.
// For markup: escaped, and isolated in a <bdi>.
std::string isolated_html(std::string_view name);
// For text where no element may stand (a <title>, a tooltip): between
// U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE, its own
// bidirectional controls (which could end the isolate early) made U+FFFD;
// not escaped yet.
std::string isolated_text(std::string_view name);

// A coordinate or a length in a picture, to a tenth: "12.5".
std::string num(double value);

}  // namespace kelto

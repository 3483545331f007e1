// One agent text through the code scanner, with what must hold for any text:
// the mask keeps every line and its number of characters and leaves no
// backtick, and of the codes found at most one steers, and it comes last;
// the mask holds the same codes as the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "digest.hpp"

namespace {

void check(bool fact) {
  if (!fact) std::abort();
}

// Characters per line: UTF-8 continuation bytes do not start a character.
std::vector<std::size_t> line_widths(std::string_view text) {
  std::vector<std::size_t> widths{0};
  for (const char c : text) {
    if (c == '\n') {
      widths.push_back(0);
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++widths.back();
    }
  }
  return widths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string masked = kelto::mask_quotations(text);
  check(line_widths(masked) == line_widths(text));
  check(masked.find('`') == std::string::npos);
  check(kelto::mask_quotations(masked) == masked);

  const auto codes = kelto::scan_text(text);
  std::size_t steers = 0;
  for (const auto& code : codes) steers += std::holds_alternative<kelto::Steer>(code) ? 1 : 0;
  check(steers <= 1);
  if (steers == 1) check(std::holds_alternative<kelto::Steer>(codes.back()));

  // Quotations are already blank in the mask: it holds the same codes.
  check(kelto::scan_text(masked) == codes);

  if (const auto designator = kelto::parse_designator(text)) check(!designator->id.empty());
  return 0;
}

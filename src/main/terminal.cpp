#include "main/terminal.hpp"

#include <string>

#include "text.hpp"

namespace kelto {

void print(std::FILE* stream, std::string_view text) {
  const std::string shown = terminal_lines(text);
  std::fwrite(shown.data(), 1, shown.size(), stream);
  std::fflush(stream);
}

}  // namespace kelto

// terminal: what the program prints for a person: --help, --check and
// --report write to standard output or error through print, which shows
// every control character escaped (terminal_lines), since the text may
// carry names from the host, the history or the folders.
#pragma once

#include <cstdio>
#include <string_view>

namespace kelto {

// Writes text to stream, its control characters escaped and its line feeds
// kept, and flushes it.
void print(std::FILE* stream, std::string_view text);

}  // namespace kelto

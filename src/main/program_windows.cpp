#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "main/entry.hpp"
#include "platform/utf16_windows.hpp"

// Windows hands a program its arguments as UTF-16, split by the C runtime's
// rules (linked with -municode); the program reads UTF-8. An argument that
// is not valid UTF-16 cannot be read as text at all.
int wmain(int argc, wchar_t** argv) {
  // Lines end in a line feed alone, as on every platform: no text mode.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  std::optional<std::vector<std::string>> args(std::in_place);
  for (int i = 1; i < argc; ++i) {
    auto arg = kelto::to_utf8(argv[i]);
    if (!arg) {
      args.reset();
      break;
    }
    args->push_back(std::move(*arg));
  }
  return kelto::shell_main(args);
}

#include "main/entry.hpp"

#include <cstdio>
#include <string_view>

namespace kelto {

// Until the resident loop exists the program only answers --version and --help.
int shell_main(int argc, char** argv) {
  const std::string_view usage = "usage: kelto-shell --link <token> [--owner <owner>] [--id <id>]\n";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::fputs("kelto-shell 0.7.0\n", stdout);
      return 0;
    }
    if (arg == "--help") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return 0;
    }
  }
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  return 2;
}

}  // namespace kelto

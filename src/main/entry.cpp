#include "main/entry.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "main/identity.hpp"
#include "main/resident.hpp"
#include "report.hpp"

namespace kelto {

namespace {

constexpr std::string_view USAGE =
    "usage: kelto-shell --link <token> [--owner <owner>] [--id <id>]\n";

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int shell_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help") {
      write(stdout, USAGE);
      return 0;
    }
    if (arg == "--version") {
      write(stdout, "kelto-shell " + std::string(VERSION) + "\n");
      return 0;
    }
  }
  const auto link = flag_value(args, "--link");
  if (!link || link->empty()) {
    write(stderr, USAGE);
    return 2;
  }
  return run_resident(args, *link);
}

}  // namespace kelto

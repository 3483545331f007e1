#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/process.hpp"
#include "platform/program_locate.hpp"

namespace kelto {

namespace {

constexpr std::string_view FIX = "set HOX_BIN to the host program: ";

enum class Found { Program, NotExecutable, Missing };

Found look(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Found::Missing;
  // posix_spawnp refuses a folder or a file without execute permission
  // (EACCES) and, on a search, tries the next folder of PATH.
  if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) return Found::NotExecutable;
  return Found::Program;
}

std::string problem(std::string_view what) { return std::string(FIX) + std::string(what); }

}  // namespace

// A name with a slash runs as it is. A bare name is looked for in each
// folder of PATH in turn (/bin:/usr/bin when PATH is unset, as glibc does;
// an empty entry is the current folder).
ProgramChoice locate_program(const std::string& bin) {
  if (bin.find('/') != std::string::npos) {
    switch (look(bin)) {
      case Found::Program:
        return {bin, ""};
      case Found::NotExecutable:
        return {"", problem(bin + " is not an executable file")};
      case Found::Missing:
        break;
    }
    return {"", problem("no " + bin + " found")};
  }
  const std::string search = environment_variable("PATH").value_or("/bin:/usr/bin");
  std::string passed_over;
  for (std::size_t start = 0;;) {
    const std::size_t end = search.find(':', start);
    const std::string folder = search.substr(start, end - start);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + bin;
    switch (look(candidate)) {
      case Found::Program:
        return {candidate, ""};
      case Found::NotExecutable:
        if (passed_over.empty()) passed_over = candidate;
        break;
      case Found::Missing:
        break;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!passed_over.empty()) {
    return {"", problem(passed_over + " along PATH is not an executable file")};
  }
  return {"", problem("no " + bin + " found along PATH")};
}

}  // namespace kelto

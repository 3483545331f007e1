// Which file a run of the host program would start on POSIX, found as
// posix_spawnp finds it, or why none would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/program_locate.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::ScopedEnv;

void make_file(const fs::path& path, bool executable) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(
      path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LocateProgramPosix, FindsWhatARunWouldStartOrSaysWhyNothing) {
  const testing_util::TempDir temp("kelto-locate");
  const fs::path dir = temp.path();
  make_file(dir / "plain" / "hox", false);
  make_file(dir / "runs" / "hox", true);
  make_file(dir / "also" / "hox", true);
  fs::create_directories(dir / "folder" / "hox");
  const std::string fix = "set HOX_BIN to the host program: ";
  const std::string runs = (dir / "runs" / "hox").string();
  struct Case {
    std::string name;
    std::string bin;
    std::optional<std::string> path_env;
    ProgramChoice want;
  };
  const Case cases[] = {
      {"a path to a program", runs, "", {runs, ""}},
      {"a path to nothing",
       (dir / "none" / "hox").string(),
       "",
       {"", fix + "no " + (dir / "none" / "hox").string() + " found"}},
      {"a path to a file that does not run",
       (dir / "plain" / "hox").string(),
       "",
       {"", fix + (dir / "plain" / "hox").string() + " is not an executable file"}},
      {"a path to a folder",
       (dir / "folder" / "hox").string(),
       "",
       {"", fix + (dir / "folder" / "hox").string() + " is not an executable file"}},
      // posix_spawnp passes over what cannot run and takes the first that can.
      {"the first program along PATH",
       "hox",
       (dir / "none").string() + ":" + (dir / "plain").string() + ":" + (dir / "folder").string() +
           ":" + (dir / "runs").string() + ":" + (dir / "also").string(),
       {runs, ""}},
      {"only files that do not run along PATH",
       "hox",
       (dir / "plain").string() + ":" + (dir / "folder").string(),
       {"", fix + (dir / "plain" / "hox").string() + " along PATH is not an executable file"}},
      {"nothing along PATH", "hox", (dir / "none").string(), {"", fix + "no hox found along PATH"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv path("PATH", c.path_env);
    EXPECT_EQ(locate_program(c.bin), c.want);
  }
}

TEST(LocateProgramPosix, AnEmptyEntryOfPathIsTheCurrentFolder) {
  const testing_util::TempDir temp("kelto-locate");
  make_file(temp.path() / "hox", true);
  // The current folder belongs to the whole process, so it is saved here and put back before the
  // comparison; later tests then don't start inside the temporary folder.
  const fs::path was = fs::current_path();
  fs::current_path(temp.path());
  ProgramChoice found;
  {
    // After /nonexistent this PATH has two empty entries. The first of them finds the file, and
    // the result keeps the relative form ./hox.
    const ScopedEnv path("PATH", "/nonexistent::");
    found = locate_program("hox");
  }
  fs::current_path(was);
  EXPECT_EQ(found, (ProgramChoice{"./hox", ""}));
}

}  // namespace
}  // namespace kelto

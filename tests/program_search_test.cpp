#include "platform/program_search.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace kelto {
namespace {

TEST(FindWindowsProgram, SearchesPathWithPathextAsWindowsDoes) {
  const std::set<std::string> files = {
      "C:\\tools\\hox.cmd",     "C:\\bin\\hox.exe", "C:\\bin\\other.EXE", "D:\\hox\\hox.exe",
      "C:\\with space\\sp.exe", "C:\\bin\\plain",   "rel\\hox.exe",
  };
  // Windows finds a file whatever the case of its name.
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::set<std::string> folded;
  for (const auto& file : files) folded.insert(lower(file));
  const auto is_file = [&](const std::string& path) { return folded.contains(lower(path)); };
  struct Case {
    std::string_view name;
    std::string_view path;
    std::string_view pathext;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // The first folder with any candidate wins, whatever its extension.
      {"hox", "C:\\tools;C:\\bin", ".COM;.EXE;.BAT;.CMD", "C:\\tools\\hox.CMD"},
      {"hox", "C:\\bin;C:\\tools", ".COM;.EXE;.BAT;.CMD", "C:\\bin\\hox.EXE"},
      // Within a folder, PATHEXT's order decides.
      {"hox", "C:\\tools", ".cmd;.exe", "C:\\tools\\hox.cmd"},
      {"hox", "C:\\tools", ".EXE", std::nullopt},
      {"hox", "C:\\tools", "", "C:\\tools\\hox.CMD"},  // the default list
      // A name with an extension is taken as it is.
      {"hox.exe", "C:\\tools;C:\\bin", ".CMD", "C:\\bin\\hox.exe"},
      {"other.EXE", "C:\\bin\\", "", "C:\\bin\\other.EXE"},
      // Empty and quoted folders.
      {"sp", ";;\"C:\\with space\";", "", "C:\\with space\\sp.EXE"},
      // A name with a folder is looked for there only.
      {"D:\\hox\\hox", "C:\\bin", "", "D:\\hox\\hox.EXE"},
      {"D:\\hox\\hox.exe", "", "", "D:\\hox\\hox.exe"},
      {"rel\\hox", "C:\\bin", "", "rel\\hox.EXE"},
      // Never the current folder, and a file without an extension never
      // matches a bare name.
      {"plain", "C:\\bin", "", std::nullopt},
      {"hox", "", "", std::nullopt},
      {"", "C:\\bin", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::string(c.path));
    EXPECT_EQ(find_windows_program(c.name, c.path, c.pathext, is_file), c.want);
  }
}

TEST(IsBatchFile, KnowsWhatCmdExeWouldRun) {
  struct Case {
    std::string_view path;
    bool want;
  };
  const Case cases[] = {
      {"C:\\tools\\hox.cmd", true},
      {"C:\\tools\\hox.BAT", true},
      {"hox.Cmd", true},
      {"hox.cmd.", true},
      {"hox.bat . .", true},
      {"C:\\tools\\hox.exe", false},
      {"hox.com", false},
      {"C:\\x.cmd\\hox.exe", false},
      {"hox", false},
      {".cmd", false},
      {"hox.cmdx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_batch_file(c.path), c.want);
  }
}

}  // namespace
}  // namespace kelto

// The built kelto-shell.exe's command line on Windows: arguments arrive as
// UTF-16 and must be text.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "program_run_windows.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::ScopedEnv;

const fs::path BINARY = fs::path(KELTO_BUILD_DIR) / "kelto-shell.exe";

TEST(EntryWindows, VersionHelpUsageAndArgumentsThatAreNotText) {
  ASSERT_TRUE(fs::exists(BINARY)) << BINARY;
  // A state folder of its own: the refused starts leave their usage line in
  // its log, not in the log of whoever runs the tests.
  const testing_util::TempDir temp("kelto-entry");
  const ScopedEnv xdg("XDG_STATE_HOME", (temp.path() / "home").string());
  const std::string usage = "usage: kelto-shell --link <token> [--owner <owner>] [--id <id>]\n";

  const auto version = testing_util::run_program(BINARY, L"--version");
  EXPECT_EQ(version.status, 0u);
  EXPECT_EQ(version.out, "kelto-shell " KELTO_PROJECT_VERSION "\n");

  // The owner state is named in this platform's words.
  const auto help = testing_util::run_program(BINARY, L"--help");
  EXPECT_EQ(help.status, 0u);
  EXPECT_NE(help.out.find(usage), std::string::npos);
  EXPECT_NE(help.out.find("%LOCALAPPDATA%\\kelto\\state\\<owner>.json"), std::string::npos);

  const auto bare = testing_util::run_program(BINARY, L"");
  EXPECT_EQ(bare.status, 2u);
  EXPECT_EQ(bare.err, usage);

  // A lone surrogate is no text: refused before anything runs.
  const auto lone =
      testing_util::run_program(BINARY, std::wstring(L"--link ab") + wchar_t(0xD800) + L"cd");
  EXPECT_EQ(lone.status, 2u);
  EXPECT_EQ(lone.err, "kelto-shell: an argument is not valid Unicode text\n" + usage);
}

}  // namespace
}  // namespace kelto

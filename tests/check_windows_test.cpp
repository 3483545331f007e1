// kelto-shell.exe --check on Windows: the host program as a Windows run
// would choose it (a batch file refused, with what to set instead), the
// state folder under XDG_STATE_HOME, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "program_run_windows.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::ScopedEnv;

const fs::path BINARY = fs::path(KELTO_BUILD_DIR) / "kelto-shell.exe";

TEST(CheckWindows, AnExeIsReadyAndABatchFileIsRefusedWithWhatToSetInstead) {
  ASSERT_TRUE(fs::exists(BINARY)) << BINARY;
  const testing_util::TempDir temp("kelto-check");
  const fs::path batch = temp.path() / "hox.cmd";
  std::ofstream(batch) << "@echo hi\r\n";
  const fs::path home = temp.path() / "home";
  const ScopedEnv xdg("XDG_STATE_HOME", home.string());
  const ScopedEnv rest("KELTO_POLL_REST_MS", std::nullopt);
  {
    const ScopedEnv bin("HOX_BIN", KELTO_TEST_CHILD);
    const auto ran = testing_util::run_program(BINARY, L"--check");
    EXPECT_EQ(ran.status, 0u) << ran.out;
    EXPECT_NE(ran.out.find("\nhost program: " + std::string(KELTO_TEST_CHILD) + " (HOX_BIN)\n"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("\nstate folder: " + (home / "kelto" / "state").string() +
                           " (writable, made at the first save)\n"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("\nlog: " + (home / "kelto" / "log" / "<owner>.log").string() +
                           ", and " + (home / "kelto" / "kelto-shell.log").string() +
                           " before the host names the owner\n"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("\npage: " + (home / "kelto" / "report" / "<owner>.html").string() +
                           ", drawn from the history " +
                           (home / "kelto" / "history" / "<owner>.jsonl").string() +
                           " (kelto-shell --report)\n"),
              std::string::npos)
        << ran.out;
    EXPECT_TRUE(ran.out.starts_with("kelto-shell " KELTO_PROJECT_VERSION " (windows-x86_64)\n"))
        << ran.out;
    EXPECT_TRUE(ran.out.ends_with("\nready: yes\n")) << ran.out;
    EXPECT_FALSE(fs::exists(home)) << "the probe left its folders";
  }
  {
    // --help names the log, the history and the page in this platform's
    // words.
    const auto help = testing_util::run_program(BINARY, L"--help");
    EXPECT_NE(help.out.find("  " + (home / "kelto" / "log" / "<owner>.log").string() + ", and\n"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("  " + (home / "kelto" / "history" / "<owner>.jsonl").string() +
                            ", and the page drawn from\n  it, " +
                            (home / "kelto" / "report" / "<owner>.html").string() +
                            ", which a browser opens\n"),
              std::string::npos)
        << help.out;
  }
  {
    const ScopedEnv bin("HOX_BIN", batch.string());
    const auto ran = testing_util::run_program(BINARY, L"--check");
    EXPECT_EQ(ran.status, 1u) << ran.out;
    EXPECT_NE(
        ran.out.find("\nhost program: none: set HOX_BIN to the host's .exe: " + batch.string() +
                     " is a batch file, and cmd.exe would read messages as commands\n"),
        std::string::npos)
        << ran.out;
    EXPECT_TRUE(ran.out.ends_with("\nready: no (host program)\n")) << ran.out;
    EXPECT_EQ(ran.err, "");
  }
}

}  // namespace
}  // namespace kelto

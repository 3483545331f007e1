// The log of kelto-shell.exe on Windows: a host program that cannot be
// found is in the log, with its time and the token masked, though no bind
// ever succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "link_tokens.hpp"
#include "program_run_windows.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::ScopedEnv;

const fs::path BINARY = fs::path(KELTO_BUILD_DIR) / "kelto-shell.exe";
using testing_util::SECRET_TOKEN;

TEST(LogWindows, AHostProgramThatCannotBeFoundIsInTheLogWithTheTokenMasked) {
  ASSERT_TRUE(fs::exists(BINARY)) << BINARY;
  const testing_util::TempDir temp("kelto-log");
  const fs::path home = temp.path() / "home";
  const fs::path log = home / "kelto" / "kelto-shell.log";
  const fs::path missing = temp.path() / SECRET_TOKEN / "hox.exe";
  const ScopedEnv xdg("XDG_STATE_HOME", home.string());
  const ScopedEnv bin("HOX_BIN", missing.string());
  const auto ran = testing_util::run_program(
      BINARY, L"--link " + std::wstring(SECRET_TOKEN.begin(), SECRET_TOKEN.end()),
      [&log] { return testing_util::read_file(log).find("binding again") != std::string::npos; });
  EXPECT_FALSE(ran.status.has_value()) << "it ended, status " << *ran.status;
  const std::string text = testing_util::read_file(log);
  const std::string said = "kelto-shell: set HOX_BIN to the host's .exe: no " +
                           (temp.path() / "<link>" / "hox.exe").string() +
                           " found; binding again in 1s\n";
  EXPECT_EQ(text.find(SECRET_TOKEN), std::string::npos) << text;
  // The first try's line; a later try may have followed before the kill.
  const std::string first = text.substr(0, text.find('\n') + 1);
  ASSERT_TRUE(first.ends_with(said)) << text;
  // "2026-12-14 14:05:09 [4711] " before it.
  const std::string stamp = first.substr(0, first.size() - said.size());
  EXPECT_EQ(stamp.size() > 22 ? stamp.substr(19, 2) : "", " [") << stamp;
  EXPECT_EQ(stamp.substr(0, 2), "20") << stamp;
  EXPECT_TRUE(ran.err.starts_with(said)) << ran.err;
}

}  // namespace
}  // namespace kelto

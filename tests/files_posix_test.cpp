// Where the state lives on POSIX.
#include "platform/files.hpp"
#include "state_file.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::ScopedEnv;

TEST(StateBasePosix, PrefersXdgStateHomeOverHome) {
  // HOME stays set for the whole test, so the first block shows precedence and not just that one
  // variable works.
  const ScopedEnv home("HOME", "/home/alice");
  {
    const ScopedEnv xdg("XDG_STATE_HOME", "/var/state");
    EXPECT_EQ(state_base(), fs::path("/var/state/kelto"));
  }
  // An empty XDG_STATE_HOME counts as unset: both rounds fall back to .local/state under HOME, not
  // to a path built from "".
  for (const auto& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const ScopedEnv xdg("XDG_STATE_HOME", unset);
    EXPECT_EQ(state_base(), fs::path("/home/alice/.local/state/kelto"));
    EXPECT_EQ(state_path(state_base(), "alice", native_file_name_rules()),
              fs::path("/home/alice/.local/state/kelto/state/alice.json"));
  }
}

}  // namespace
}  // namespace kelto

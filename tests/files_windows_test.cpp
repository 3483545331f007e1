// Where the state lives on Windows, and owner names that Windows refuses,
// reserves or folds together, saved and loaded for real.
#include <set>

#include <gtest/gtest.h>

#include "main/files.hpp"
#include "main/state_file.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::ScopedEnv;
using testing_util::TempDir;

TEST(StateBaseWindows, IsInLocalAppDataUnlessXdgStateHomeIsSet) {
  const ScopedEnv local("LOCALAPPDATA", "C:\\Users\\ad\xC3\xA9le\\AppData\\Local");
  {
    const ScopedEnv xdg("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(state_base(), fs::path(L"C:\\Users\\ad\u00E9le\\AppData\\Local\\kelto"));
  }
  {
    const ScopedEnv xdg("XDG_STATE_HOME", "D:\\state");
    EXPECT_EQ(state_base(), fs::path(L"D:\\state\\kelto"));
  }
  EXPECT_EQ(native_file_name_rules(), (FileNameRules{.case_folded = true, .device_names = true}));
}

TEST(StateFileWindows, EveryOwnerGetsAFileOfItsOwnThatSavesAndLoads) {
  TempDir dir;
  const std::string owners[] = {
      "alice", "Alice", "CON", "con", "nul.txt", "Com1", "lpt9", "a<b>:c", "trailing.",
      "trailing ", "\xC3\xA9", "\xE2\x9F\xB3", std::string(300, 'x'), "con." + std::string(300, 'y'),
  };
  std::set<fs::path> files;
  std::uint64_t seq = 0;
  for (const auto& owner : owners) {
    SCOPED_TRACE(owner);
    const fs::path path = state_path(dir.path(), owner, native_file_name_rules());
    OwnerState state;
    state.acted_seq = ++seq;
    state.classify("ci_run", seq, seq);
    testing::internal::CaptureStderr();
    EXPECT_EQ(save(path, state), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(load(path), state);
    files.insert(path);
  }
  // Each save landed in a file of its own inside the state folder.
  std::set<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir.path() / "state")) found.insert(entry.path());
  EXPECT_EQ(found.size(), std::size(owners));
  EXPECT_EQ(found, files);
}

}  // namespace
}  // namespace kelto

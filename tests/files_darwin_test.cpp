// Owner names on macOS, whose volumes fold case unless made otherwise:
// names that differ only in case still get files of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "owner_files.hpp"
#include "platform/files.hpp"
#include "state_file.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;

TEST(StateFileDarwin, OwnersThatDifferOnlyInCaseGetFilesOfTheirOwn) {
  EXPECT_EQ(native_file_name_rules(), FileNameRules{.case_folded = true});
  testing_util::TempDir dir;
  const std::string owners[] = {"ada", "Ada", "ADA", "\xC3\xA9", "\xC3\x89"};
  std::set<fs::path> files;
  std::uint64_t seq = 0;
  for (const auto& owner : owners) {
    SCOPED_TRACE(owner);
    const fs::path path = state_path(dir.path(), owner, native_file_name_rules());
    OwnerState state;
    state.acted_seq = ++seq;
    ASSERT_EQ(save(path, state), std::nullopt);
    files.insert(path);
  }
  // Each loads what was saved for it, from a file of its own.
  seq = 0;
  for (const auto& owner : owners) {
    SCOPED_TRACE(owner);
    const auto loaded = load(state_path(dir.path(), owner, native_file_name_rules()));
    EXPECT_EQ(loaded.acted_seq, ++seq);
  }
  std::set<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir.path() / "state")) found.insert(entry.path());
  EXPECT_EQ(found, files);
}

}  // namespace
}  // namespace kelto

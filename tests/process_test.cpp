#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelto {
namespace {

// The folders of a release archive, one a platform (scripts/release): the
// running platform is named as one of them, or no release serves it.
TEST(PlatformName, NamesAFolderOfTheRelease) {
  const std::set<std::string> folders = {"linux-x86_64", "linux-aarch64", "windows-x86_64",
                                         "darwin-arm64", "darwin-x86_64"};
  EXPECT_TRUE(folders.contains(platform_name())) << platform_name();
}

}  // namespace
}  // namespace kelto

// Owner names on Linux, whose file systems keep case: a name that differs
// only in case is kept as it is written, where earlier versions saved it.
#include <gtest/gtest.h>

#include "owner_files.hpp"
#include "platform/files.hpp"
#include "state_file.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;

TEST(StateFileLinux, AnOwnerNameKeepsItsCase) {
  EXPECT_EQ(native_file_name_rules(), FileNameRules{});
  EXPECT_EQ(state_path("/s", "Ada", native_file_name_rules()), fs::path("/s/state/Ada.json"));
  EXPECT_EQ(state_path("/s", "ada", native_file_name_rules()), fs::path("/s/state/ada.json"));
}

}  // namespace
}  // namespace kelto

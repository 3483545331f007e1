#include "main/owed_save.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelto {
namespace {

// Built by appending: GCC 12 at -O3 warns falsely on "literal" + string&&.
std::string save_stamp(std::uint64_t ms) { return std::string("S").append(std::to_string(ms)); }

TEST(FailureReason, IsTheFirstLineCutOrSaysThereIsNone) {
  struct Case {
    std::string failure;
    std::string want;
  };
  const Case cases[] = {
      {"state dir create failed under /s: Not a directory\nmore",
       "state dir create failed under /s: Not a directory"},
      {"", "no reason given"},
      {" \r\n", "no reason given"},
      {std::string(121, 'x'), std::string(120, 'x') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(failure_reason(c.failure), c.want);
  }
}

// At exit the owed save says how many changes are lost and why; a save
// that worked, or none owed, leaves nothing to say.
TEST(OwedSave, SaysAtExitWhatIsLostAndWhy) {
  OwedSave owed;
  EXPECT_EQ(owed.lost_at_exit(), std::nullopt);
  owed.changed();
  ASSERT_TRUE(owed.saved(1000, "Permission denied\nhint", save_stamp));
  EXPECT_EQ(owed.lost_at_exit(),
            "exiting with 1 change to the owner state unsaved: Permission denied");
  owed.changed();
  EXPECT_EQ(owed.saved(2000, "Read-only file system", save_stamp), std::nullopt);
  EXPECT_EQ(owed.lost_at_exit(),
            "exiting with 2 changes to the owner state unsaved: Read-only file system");
  EXPECT_EQ(owed.saved(4000, std::nullopt, save_stamp),
            "state saved again, after failing since S1000");
  EXPECT_EQ(owed.lost_at_exit(), std::nullopt);
  EXPECT_EQ(owed.changes, 0u);
  EXPECT_EQ(owed.retry_at(), std::nullopt);
}

}  // namespace
}  // namespace kelto

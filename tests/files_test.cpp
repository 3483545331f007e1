// The file service as every platform gives it.
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include "file_text.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

TEST(AppendLine, StartsOnALineOfItsOwnAfterATornOne) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> before;  // none: no file yet
    std::string_view after;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "new\n"},
      {"an empty file", "", "new\n"},
      {"whole lines", "old\n", "old\nnew\n"},
      {"a torn last line", "old\n{\"v\":1,\"ki", "old\n{\"v\":1,\"ki\nnew\n"},
      {"a carriage return last", "old\r", "old\r\nnew\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "lines";
    if (c.before) write_file(path, *c.before);
    ASSERT_EQ(append_line(path, "new\n"), std::nullopt);
    EXPECT_EQ(read_file(path), c.after);
  }
}

}  // namespace
}  // namespace kelto

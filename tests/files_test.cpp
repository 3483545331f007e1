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

TEST(ReplaceFileFrom, WritesEveryPieceInOrder) {
  TempDir dir;
  const fs::path path = dir.path() / "text";
  const fs::path tmp = dir.path() / "text.tmp";
  write_file(path, "old");
  // Small pieces gathered into writes, with an empty one, one larger than
  // a write coming while small ones wait, and a small one last.
  const std::string large(200 << 10, 'l');
  std::string expected;
  const auto source = [&](const TextSink& write) -> std::optional<std::string> {
    for (int i = 0; i < 10000; ++i) {
      const std::string piece = std::to_string(i) + "\n";
      write(piece);
      expected += piece;
    }
    for (const std::string_view piece : {std::string_view(), std::string_view(large), {"end"}}) {
      write(piece);
      expected += piece;
    }
    return std::nullopt;
  };
  ASSERT_EQ(replace_file_from(path, tmp, source), std::nullopt);
  EXPECT_EQ(read_file(path), expected);
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(ReplaceFileFrom, ASourceThatFailsLeavesTheFileAsItWas) {
  TempDir dir;
  const fs::path path = dir.path() / "text";
  const fs::path tmp = dir.path() / "text.tmp";
  write_file(path, "old");
  const auto source = [&](const TextSink& write) -> std::optional<std::string> {
    write(std::string(100 << 10, 'p'));
    return "read text: gone";
  };
  EXPECT_EQ(replace_file_from(path, tmp, source), "read text: gone");
  EXPECT_EQ(read_file(path), "old");
  EXPECT_FALSE(fs::exists(tmp));
}

// A folder where a file is read or appended to is refused with one line
// naming it, and named as a folder by irregular_file.
TEST(ReadLines, RefusesAFolderAndNamesWhatIsThere) {
  TempDir dir;
  const fs::path folder = dir.path() / "ada.jsonl";
  fs::create_directories(folder);
  write_file(dir.path() / "file", "x\n");
  const auto read = read_lines(
      folder, [](std::string_view) { ADD_FAILURE(); }, 100);
  ASSERT_TRUE(read.has_value());
  EXPECT_NE(read->reason.find(path_text(folder)), std::string::npos) << read->reason;
  EXPECT_TRUE(append_line(folder, "line\n").has_value());
  EXPECT_EQ(irregular_file(folder), "a folder");
  EXPECT_EQ(irregular_file(dir.path() / "file"), std::nullopt);
  EXPECT_EQ(irregular_file(dir.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace kelto

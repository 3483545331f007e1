// The file service as every platform gives it.
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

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

// Lifts stop_appends_short when the test ends, however it ends.
struct ShortAppends {
  explicit ShortAppends(std::size_t bytes) { stop_appends_short(bytes); }
  ~ShortAppends() { stop_appends_short(std::nullopt); }
  ShortAppends(const ShortAppends&) = delete;
  ShortAppends& operator=(const ShortAppends&) = delete;
};

// A disk that fills in the middle of a line: the append fails, the file is
// as it was, and once there is room again the line lands once, whole. Cut
// just before its line feed, a line left behind would read as whole and
// the retry would add it twice.
TEST(AppendLine, OneThatStopsShortLeavesTheFileAsItWasAndTheRetryLandsOnce) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> before;  // none: no file yet
    std::size_t short_by;                    // bytes of the append that miss the disk
  };
  const std::string_view line = "{\"v\":1,\"kind\":\"stop\",\"at\":5}\n";
  const std::size_t all = std::numeric_limits<std::size_t>::max();
  const Case cases[] = {
      {"no room at all", "old\n", all},
      {"in the middle", "old\n", 10},
      {"just before the line feed", "old\n", 1},
      {"no file yet", std::nullopt, 1},
      {"after a torn line, all but its line feed", "old\n{\"v\":1,\"ki", line.size()},
      {"after a torn line, just before the line feed", "old\n{\"v\":1,\"ki", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "lines";
    if (c.before) write_file(path, *c.before);
    {
      const ShortAppends full(c.short_by);
      const auto failure = append_line(path, line);
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->find("bytes are left"), std::string::npos) << *failure;
    }
    EXPECT_EQ(read_file(path), std::string(c.before.value_or("")));
    ASSERT_EQ(append_line(path, line), std::nullopt);
    const std::string torn = c.before && !c.before->ends_with('\n') ? "\n" : "";
    EXPECT_EQ(read_file(path), std::string(c.before.value_or("")) + torn + std::string(line));
  }
}

// Lines another writer appends while this one's appends stop short stay
// whole: a cut takes off only its own bytes.
TEST(AppendLine, ACutBackNeverTakesAnotherWritersLine) {
  constexpr int LINES = 2000;
  TempDir dir;
  const fs::path path = dir.path() / "lines";
  const std::string whole = std::string(100, 'w') + "\n";
  std::thread other([&] {
    for (int i = 0; i < LINES; ++i) ASSERT_EQ(append_line(path, whole), std::nullopt);
  });
  {
    const ShortAppends full(50);
    for (int i = 0; i < LINES; ++i) EXPECT_TRUE(append_line(path, std::string(100, 's') + "\n"));
  }
  other.join();
  std::string expected;
  for (int i = 0; i < LINES; ++i) expected += whole;
  EXPECT_EQ(read_file(path), expected);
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

}  // namespace
}  // namespace kelto

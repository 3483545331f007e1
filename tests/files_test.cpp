// The file service as every platform gives it.
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "file_text.hpp"
#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

// An id no process has: past Linux's largest, and odd, which no Windows id
// is.
constexpr std::uint64_t NO_PROCESS = 999999999;

// The names of the temporary files in folder.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = path_text(entry.path().filename());
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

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
  ASSERT_EQ(replace_file_from(path, source), std::nullopt);
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

TEST(ReplaceFileFrom, ASourceThatFailsLeavesTheFileAsItWas) {
  TempDir dir;
  const fs::path path = dir.path() / "text";
  write_file(path, "old");
  const auto source = [&](const TextSink& write) -> std::optional<std::string> {
    write(std::string(100 << 10, 'p'));
    return "read text: gone";
  };
  EXPECT_EQ(replace_file_from(path, source), "read text: gone");
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

// A replace that fails, at its write or at its rename (onto a folder),
// leaves the file as it was and no temporary file, beside a file or
// beside a name that --out could give (a .tmp of the same stem stays
// untouched).
TEST(ReplaceFile, AFailedReplaceLeavesTheFileAndNoTemporaryFile) {
  TempDir dir;
  const fs::path path = dir.path() / "page.html";
  write_file(path, "old");
  write_file(dir.path() / "page.tmp", "the owner's own");
  {
    const FailingReplaces failing;
    const auto failure = replace_file(path, std::string(200 << 10, 'n'));
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("no space left"), std::string::npos) << *failure;
  }
  EXPECT_EQ(read_file(path), "old");
  fs::create_directories(dir.path() / "folder" / "inside");
  EXPECT_TRUE(replace_file(dir.path() / "folder", std::string(200 << 10, 'n')).has_value());
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{"page.tmp"});
  EXPECT_EQ(read_file(dir.path() / "page.tmp"), "the owner's own");
}

TEST(TemporaryPath, NamesTheFileTheProcessAndTheReplaceWithinTheLongestName) {
  const std::string long_name(250, 'a');
  // 2 bytes of UTF-8 (U+00E9) across the place where a cut would fall.
  const std::string accented = std::string(240, 'b') + "\xC3\xA9" + "cc";
  struct Case {
    std::string name;
    std::uint64_t pid, serial;
    std::string want;
  };
  const Case cases[] = {
      {"ada.json", 4711, 1, "ada.json.4711.1.tmp"},
      {"mine.html", 12, 30, "mine.html.12.30.tmp"},
      {long_name, 4194304, 7, std::string(241, 'a') + ".4194304.7.tmp"},
      {accented, 4194304, 7, std::string(240, 'b') + ".4194304.7.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const fs::path tmp =
        temporary_path(fs::path("folder") / path_from_text(c.name), c.pid, c.serial);
    EXPECT_EQ(tmp, fs::path("folder") / path_from_text(c.want));
    EXPECT_LE(c.want.size(), FILE_NAME_MAX_BYTES);
  }
}

// At start a process removes the temporary files no running process
// writes: of processes that ended, its own id's (left by an ended process
// with the same id), and any untouched for an hour; and nothing else.
TEST(RemoveStaleTemporaries, RemovesTheFilesOfEndedReplacesAlone) {
  TempDir dir;
  const fs::path path = dir.path() / "ada.json";
  write_file(path, "{}");
  const auto now =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  const std::vector<fs::path> stale = {temporary_path(path, NO_PROCESS, 3),
                                       temporary_path(path, process_id(), 1)};
  const std::vector<std::string> others = {
      "ada.json",
      "ada.json.tmp",
      "ada.json.x.1.tmp",
      "ada.json.12.1",
      "ada.json.012.1.tmp",
      "bob.json.999999999.1.tmp",
      "ada.jsonl.999999999.1.tmp",
  };
  for (const auto& file : stale) write_file(file, "part");
  for (const auto& name : others) write_file(dir.path() / name, "other");
  fs::create_directories(temporary_path(path, NO_PROCESS, 4) / "inside");
  EXPECT_EQ(remove_stale_temporaries(path, now), stale.size());
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  EXPECT_TRUE(fs::exists(temporary_path(path, NO_PROCESS, 4)));
  EXPECT_EQ(remove_stale_temporaries(dir.path() / "missing" / "ada.json", now), 0u);
}

TEST(ReadLines, ReadsOnlyTheLinesThatBeginWithinTheLastBytes) {
  TempDir dir;
  const fs::path path = dir.path() / "lines";
  write_file(path, "one\ntwo\n\nfour\nfive");  // 18 bytes, the last line without a line feed
  struct Case {
    std::uint64_t last_bytes;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {WHOLE_FILE, {"one", "two", "", "four", "five"}},
      {18, {"one", "two", "", "four", "five"}},
      {17, {"two", "", "four", "five"}},
      {14, {"two", "", "four", "five"}},  // "two" begins 14 bytes before the end
      {13, {"", "four", "five"}},
      {10, {"", "four", "five"}},
      {9, {"four", "five"}},
      {5, {"five"}},
      {4, {"five"}},
      {3, {}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_bytes);
    std::vector<std::string> lines;
    EXPECT_EQ(
        read_lines(
            path, [&](std::string_view line) { lines.emplace_back(line); }, 100, c.last_bytes),
        std::nullopt);
    EXPECT_EQ(lines, c.want);
  }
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

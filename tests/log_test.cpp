// The log: its lines, where its files are, its bound, and writing it for
// real, alone, with another writer, and when it cannot be written.
#include "main/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "file_text.hpp"
#include "link_tokens.hpp"
#include "owner_files.hpp"
#include "temp_dir.hpp"
#include "text.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;

using testing_util::SECRET_TOKEN;
const std::string WHEN = "2026-12-14 14:05:09";
constexpr std::uint64_t NOW_MS = 1797257109000;

// The lines of a log (which ends no line in a space), the empty end left out.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string_view line : trimmed_lines(text)) {
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

TEST(LogLine, StampsMasksAndFlattensTheText) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const std::string stamp = WHEN + " [4711] ";
  const Case cases[] = {
      {"plain", "kelto-shell: binding again in 1s", stamp + "kelto-shell: binding again in 1s\n"},
      {"token, twice", "a " + SECRET_TOKEN + " b " + SECRET_TOKEN, stamp + "a <link> b <link>\n"},
      // A carriage return or line feed in a text must not forge a line.
      {"control characters",
       "a\rb\nc\td\x7F"
       "e",
       stamp + "a b c d e\n"},
      {"empty", "", stamp + "\n"},
      {"long", std::string(1200, 'x'), stamp + std::string(1000, 'x') + "…\n"},
      // Masked before the cut: no start of the token survives it.
      {"token across the cut", std::string(990, 'x') + SECRET_TOKEN + std::string(20, 'y'),
       stamp + std::string(990, 'x') + "<link>yyyy…\n"},
      {"cut at a character", std::string(999, 'x') + "\xC3\xA9\xC3\xA9",
       stamp + std::string(999, 'x') + "\xC3\xA9…\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_line(WHEN, 4711, c.text, SECRET_TOKEN), c.want);
  }
  EXPECT_EQ(log_line(WHEN, 1, "a " + SECRET_TOKEN, ""), WHEN + " [1] a " + SECRET_TOKEN + "\n");
}

TEST(LogMovesAside, ExactlyWhenTheLineWouldPassTheBound) {
  struct Case {
    std::uint64_t size;
    std::size_t line;
    bool moves;
  };
  const Case cases[] = {
      {0, 10, false},  {90, 10, false}, {91, 10, true},
      {100, 1, true},  {0, 500, false},  // an empty file takes even a line past the bound
      {100, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " + " << c.line);
    EXPECT_EQ(log_moves_aside(c.size, c.line, 100), c.moves);
  }
}

TEST(LogPaths, OwnerLogsAreNamedAsStateFilesAndStayInTheirFolder) {
  const fs::path base = "base";
  struct Case {
    std::string owner;
    FileNameRules rules;
    fs::path want;
  };
  const FileNameRules windows{.case_folded = true, .device_names = true};
  const Case cases[] = {
      {"ada", {}, base / "log" / "ada.log"},
      {"../evil", {}, base / "log" / "%2E.%2Fevil.log"},
      {"", {}, base / "log" / "%.log"},
      {"Ada", windows, base / "log" / "%41da.log"},
      {"con", windows, base / "log" / "%63on.log"},
      // The shared log is not in the owners' folder: no owner's log is it.
      {"kelto-shell", {}, base / "log" / "kelto-shell.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    const fs::path path = owner_log_path(base, c.owner, c.rules);
    EXPECT_EQ(path, c.want);
    EXPECT_EQ(path.parent_path(), owner_log_folder(base));
    EXPECT_NE(path, unbound_log_path(base));
  }
  EXPECT_EQ(unbound_log_path(base), base / "kelto-shell.log");
  EXPECT_EQ(older_log_path(base / "log" / "ada.log"), base / "log" / "ada.log.1");
}

// A log writing into a temporary folder, with what it says on standard
// error kept.
struct Captured {
  TempDir dir{"kelto-log"};
  std::string err;
  Log log;

  explicit Captured(std::uint64_t max_bytes = LOG_FILE_MAX_BYTES)
      : log(Log::Ports{[this](std::string_view text) { err += text; }, [] { return NOW_MS; },
                       [](std::uint64_t) { return WHEN; }, 4711, max_bytes}) {}
};

TEST(Log, WritesEachLineToStandardErrorAndToTheFileWithItsTime) {
  Captured c;
  const fs::path file = c.dir.path() / "log" / "ada.log";
  c.log.say("kelto-shell: before a file\n");
  EXPECT_EQ(c.err, "kelto-shell: before a file\n");
  c.log.write_to(file);
  c.log.say("kelto-shell: one\nkelto-shell: two\n");
  c.log.note("kelto-shell: for the file alone\n");
  c.log.say("no line feed");
  EXPECT_EQ(c.err, "kelto-shell: before a file\nkelto-shell: one\nkelto-shell: two\nno line feed");
  EXPECT_EQ(testing_util::read_file(file),
            WHEN + " [4711] kelto-shell: one\n" + WHEN + " [4711] kelto-shell: two\n" + WHEN +
                " [4711] kelto-shell: for the file alone\n" + WHEN + " [4711] no line feed\n");
}

TEST(Log, NeverWritesTheLinkToken) {
  Captured c;
  const fs::path file = c.dir.path() / "kelto-shell.log";
  c.log.write_to(file);
  c.log.mask(SECRET_TOKEN);
  c.log.say("kelto-shell: could not start the host program /x/" + SECRET_TOKEN + "/hox\n");
  c.log.say(std::string(990, 'x') + SECRET_TOKEN + std::string(20, 'y') + "\n");
  c.log.note("kelto-shell: " + SECRET_TOKEN + "\n");
  EXPECT_EQ(c.err.find(SECRET_TOKEN.substr(0, 8)), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("/x/<link>/hox"), std::string::npos) << c.err;
  EXPECT_EQ(testing_util::read_file(file).find(SECRET_TOKEN.substr(0, 8)), std::string::npos)
      << testing_util::read_file(file);
  EXPECT_EQ(lines_of(testing_util::read_file(file)).size(), 3u);
}

// Thousands of lines leave the file within its bound and at most one older
// file beside it, every line whole, and the latest lines in order.
TEST(Log, StaysWithinItsBoundOverManyThousandsOfLines) {
  struct Case {
    std::uint64_t max_bytes;
    int lines;
  };
  const Case cases[] = {{4096, 10000}, {LOG_FILE_MAX_BYTES, 12000}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.max_bytes);
    Captured c(k.max_bytes);
    const fs::path file = c.dir.path() / "ada.log";
    c.log.write_to(file);
    const std::string filler(80, '.');
    for (int i = 0; i < k.lines; ++i) c.log.say("line " + std::to_string(i) + " " + filler + "\n");
    const std::string older = testing_util::read_file(older_log_path(file));
    const std::string newer = testing_util::read_file(file);
    EXPECT_LE(newer.size(), k.max_bytes);
    EXPECT_LE(older.size(), k.max_bytes);
    EXPECT_GT(older.size(), 0u);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(c.dir.path())) files.push_back(entry.path());
    EXPECT_EQ(files.size(), 2u);
    // The older file then the newer hold the last lines said, in order.
    const auto kept = lines_of(older + newer);
    ASSERT_FALSE(kept.empty());
    const int first = k.lines - static_cast<int>(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      ASSERT_EQ(kept[i], WHEN + " [4711] line " + std::to_string(first + static_cast<int>(i)) +
                             " " + filler);
    }
    EXPECT_EQ(newer.back(), '\n');
    EXPECT_EQ(c.err.find("cannot be written"), std::string::npos);
  }
}

TEST(Log, AFileThatCannotBeWrittenIsSaidOnceAndAgainWhenItCanAndStandardErrorKeepsEveryLine) {
  Captured c;
  // A plain file where the log's folder goes.
  std::ofstream(c.dir.path() / "log") << "x";
  const fs::path file = c.dir.path() / "log" / "ada.log";
  c.log.write_to(file);
  c.log.mask(SECRET_TOKEN);
  for (int i = 0; i < 3; ++i) c.log.say(fmt::format("kelto-shell: line {}\n", i));
  const auto said = lines_of(c.err);
  ASSERT_EQ(said.size(), 4u) << c.err;
  EXPECT_EQ(said[0], "kelto-shell: line 0");
  EXPECT_TRUE(said[1].starts_with(
      "kelto-shell: the log cannot be written, so lines go to standard error alone: "))
      << said[1];
  EXPECT_EQ(said[2], "kelto-shell: line 1");
  EXPECT_EQ(said[3], "kelto-shell: line 2");

  // Once the way is clear the folder is made and lines land again; the
  // first says so after it, there and on standard error, and how many
  // lines the file misses.
  fs::remove(c.dir.path() / "log");
  c.log.say("kelto-shell: line 3\n");
  c.log.say("kelto-shell: line 4\n");
  const std::string again = "kelto-shell: the log is written again, after failing since " + WHEN +
                            "; 3 lines did not reach it meanwhile";
  EXPECT_EQ(testing_util::read_file(file), WHEN + " [4711] kelto-shell: line 3\n" + WHEN +
                                               " [4711] " + again + "\n" + WHEN +
                                               " [4711] kelto-shell: line 4\n");
  EXPECT_EQ(lines_of(c.err),
            (std::vector<std::string>{said[0], said[1], said[2], said[3], "kelto-shell: line 3",
                                      again, "kelto-shell: line 4"}));
}

// Two writers appending to one file, as two instances before their bind
// do: every line lands whole, none is lost while the file has room, and
// when it fills, the newest lines are kept and no file is left over.
TEST(Log, TwoWritersNeverSplitALine) {
  constexpr int LINES = 2000;
  const std::string body(200, '.');
  for (const std::uint64_t max_bytes : {LOG_FILE_MAX_BYTES * 2, std::uint64_t{16384}}) {
    SCOPED_TRACE(max_bytes);
    TempDir dir("kelto-log");
    const fs::path file = dir.path() / "kelto-shell.log";
    const auto writer = [&](std::uint64_t pid) {
      Log log(Log::Ports{[](std::string_view) {}, [] { return NOW_MS; },
                         [](std::uint64_t) { return WHEN; }, pid, max_bytes});
      log.write_to(file);
      for (int i = 0; i < LINES; ++i) log.say(std::to_string(i) + body + "\n");
    };
    std::thread one(writer, 1);
    std::thread two(writer, 2);
    one.join();
    two.join();
    const std::string newer = testing_util::read_file(file);
    const std::string older = testing_util::read_file(older_log_path(file));
    // A writer may add its line between another's look at the size and
    // its own line.
    const std::size_t line_bytes = WHEN.size() + 4 + 4 + body.size() + 1;
    EXPECT_LE(newer.size(), max_bytes + 2 * line_bytes);
    EXPECT_LE(older.size(), max_bytes + 2 * line_bytes);
    std::map<std::string, int> counts;
    static const std::regex whole(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \[([12])\] (\d+)\.{200})");
    for (const std::string& line : lines_of(older + newer)) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
      ++counts[match[2].str()];
    }
    if (max_bytes > LOG_FILE_MAX_BYTES) {
      EXPECT_EQ(counts["1"], LINES);
      EXPECT_EQ(counts["2"], LINES);
      EXPECT_TRUE(older.empty());
    } else {
      // Only a full file moves aside: never one that another writer's
      // line began a moment before.
      EXPECT_GT(older.size() + line_bytes, max_bytes);
    }
    // The newest line is the last one of whichever writer ended last.
    ASSERT_FALSE(newer.empty());
    const std::string last = lines_of(newer).back();
    EXPECT_NE(last.find("] " + std::to_string(LINES - 1) + "."), std::string::npos) << last;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path());
    EXPECT_LE(files.size(), 2u);
  }
}

}  // namespace
}  // namespace kelto

// Where the state lives on POSIX, and who may read what is kept there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "file_text.hpp"
#include "history/history_file.hpp"
#include "main/log.hpp"
#include "owner_files.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "scoped_env.hpp"
#include "state_file.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::ScopedEnv;

TEST(StateBasePosix, PrefersXdgStateHomeOverHome) {
  // HOME stays set for the whole test, so the first block shows precedence and not just that one
  // variable works.
  const ScopedEnv home("HOME", "/home/alice");
  {
    const ScopedEnv xdg("XDG_STATE_HOME", "/var/state");
    EXPECT_EQ(state_base(), fs::path("/var/state/kelto"));
  }
  // An empty XDG_STATE_HOME counts as unset: both rounds fall back to .local/state under HOME, not
  // to a path built from "".
  for (const auto& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const ScopedEnv xdg("XDG_STATE_HOME", unset);
    EXPECT_EQ(state_base(), fs::path("/home/alice/.local/state/kelto"));
    EXPECT_EQ(state_path(state_base(), "alice", native_file_name_rules()),
              fs::path("/home/alice/.local/state/kelto/state/alice.json"));
  }
}

TEST(FilesPosix, EveryFileKeptForAnOwnerIsReadableByItsUserAlone) {
  testing_util::TempDir dir;
  const fs::path base = dir.path();
  const fs::path state = state_path(base, "ada");
  const fs::path page = page_path(base, "ada");
  ASSERT_EQ(save(state, OwnerState{}), std::nullopt);
  ASSERT_EQ(append_event(history_path(base, "ada"), Stopped{1}), std::nullopt);
  ASSERT_EQ(write_page(page, "<p/>"), std::nullopt);
  ASSERT_EQ(append_line(owner_log_path(base, "ada"), "line\n").has_value(),
            !fs::exists(owner_log_path(base, "ada").parent_path()));
  fs::create_directories(owner_log_path(base, "ada").parent_path());
  ASSERT_EQ(append_line(owner_log_path(base, "ada"), "line\n"), std::nullopt);
  for (const fs::path& file :
       {state, history_path(base, "ada"), page, owner_log_path(base, "ada")}) {
    SCOPED_TRACE(file.string());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

// Files made readable by all by hand or by an older version, and the
// resident makes them its user's alone at start; what others may not read
// or write, and what is no file, stay as they are.
TEST(FilesPosix, MakePrivateTakesAwayWhatOthersMayDo) {
  testing_util::TempDir dir;
  struct Case {
    std::string_view name;
    ::mode_t before, after;
  };
  const Case cases[] = {
      {"shared", 0644, 0600}, {"open", 0666, 0600},      {"run", 0755, 0700},
      {"own", 0600, 0600},    {"read-only", 0400, 0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / c.name;
    testing_util::write_file(file, "x");
    ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
    EXPECT_EQ(make_private(file), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.after);
  }
  EXPECT_EQ(make_private(dir.path() / "missing"), std::nullopt);
  fs::create_directories(dir.path() / "folder");
  ASSERT_EQ(::chmod((dir.path() / "folder").c_str(), 0755), 0);
  EXPECT_EQ(make_private(dir.path() / "folder"), std::nullopt);
  EXPECT_EQ(fs::status(dir.path() / "folder").permissions() & fs::perms::others_read,
            fs::perms::others_read);
}

// A FIFO with no writer, or a link to a device that never ends, where a
// file is read or appended to: refused at once with one line naming what
// it is, never waited on or read.
TEST(FilesPosix, AFifoOrADeviceIsRefusedWithoutWaiting) {
  testing_util::TempDir dir;
  const fs::path fifo = dir.path() / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir.path() / "zero.jsonl";
  fs::create_symlink("/dev/zero", zero);
  struct Case {
    fs::path path;
    std::string what;
  };
  for (const Case& c : {Case{fifo, "a FIFO"}, Case{zero, "a character device"}}) {
    SCOPED_TRACE(c.what);
    const std::string reason = "open " + c.path.string() + ": not a regular file (" + c.what + ")";
    const auto read = read_lines(
        c.path, [](std::string_view) { ADD_FAILURE(); }, 100);
    EXPECT_EQ(read, ReadFailure{reason});
    EXPECT_EQ(read_file_checked(c.path),
              (std::variant<std::string, ReadFailure>(ReadFailure{reason})));
    EXPECT_EQ(append_line(c.path, "line\n"), reason);
    EXPECT_EQ(irregular_file(c.path), c.what);
  }
  // A link to a regular file is that file.
  testing_util::write_file(dir.path() / "real", "a\n");
  fs::create_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_EQ(irregular_file(dir.path() / "link"), std::nullopt);
  EXPECT_EQ(append_line(dir.path() / "link", "b\n"), std::nullopt);
  EXPECT_EQ(testing_util::read_file(dir.path() / "real"), "a\nb\n");
}

// Another running process's temporary file stays while it is fresh, as
// its replace may be writing it; once untouched for an hour it goes.
TEST(FilesPosix, RemoveStaleTemporariesKeepsARunningProcesssFreshFile) {
  testing_util::TempDir dir;
  const fs::path path = dir.path() / "ada.html";
  const auto running = static_cast<std::uint64_t>(::getppid());
  ASSERT_TRUE(process_running(running));
  const fs::path fresh = temporary_path(path, running, 1);
  const fs::path untouched = temporary_path(path, running, 2);
  testing_util::write_file(fresh, "part");
  testing_util::write_file(untouched, "part");
  const auto now = fs::last_write_time(fresh);
  fs::last_write_time(untouched, now - std::chrono::hours(2));
  const auto now_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  EXPECT_EQ(remove_stale_temporaries(path, now_ms), 1u);
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(untouched));
}

TEST(FilesPosix, EveryFolderMadeForAnOwnerIsItsUsersAlone) {
  testing_util::TempDir dir;
  // A folder already there keeps its mode; those made below it are 0700
  // whatever the umask lets through.
  const fs::path shared = dir.path() / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  const ::mode_t umask_before = ::umask(022);
  const fs::path base = shared / "kelto";
  ASSERT_EQ(save(state_path(base, "ada"), OwnerState{}), std::nullopt);
  ASSERT_EQ(append_event(history_path(base, "ada"), Stopped{1}), std::nullopt);
  ASSERT_EQ(write_page(page_path(base, "ada"), "<p/>"), std::nullopt);
  Log log(Log::Ports{[](std::string_view) {}, [] { return std::uint64_t{0}; },
                     [](std::uint64_t) { return std::string("2026-12-14 14:05:09"); }, 1});
  log.write_to(owner_log_path(base, "ada"));
  log.note("line");
  ::umask(umask_before);
  const auto mode_of = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(shared), 0755u);
  for (const fs::path& folder : {base, state_folder(base), history_folder(base), page_folder(base),
                                 owner_log_folder(base)}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(mode_of(folder), 0700u);
  }
  EXPECT_EQ(mode_of(owner_log_path(base, "ada")), 0600u);
}

TEST(FilesPosix, MakesTheFoldersMissingOrSaysWhyNot) {
  testing_util::TempDir dir;
  testing_util::write_file(dir.path() / "file", "x");
  EXPECT_EQ(create_folders(dir.path() / "file"), "File exists");
  EXPECT_EQ(create_folders(dir.path() / "file" / "below"), "Not a directory");
  EXPECT_EQ(create_folders(dir.path()), std::nullopt);
  EXPECT_EQ(create_folders(dir.path() / "new" / "below" / ""), std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir.path() / "new" / "below"));
}

// The rewrite of a large file reaches the disk while its text is still
// being made, rather than all of it gathered first.
TEST(FilesPosix, AReplaceWritesItsTextAsItComes) {
  testing_util::TempDir dir;
  const fs::path path = dir.path() / "text";
  const std::string line(100, 'x');
  std::uint64_t seen_midway = 0;
  const auto source = [&](const TextSink& write) -> std::optional<std::string> {
    for (int i = 0; i < 20000; ++i) write(line);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().extension() == ".tmp") seen_midway = fs::file_size(entry.path());
    }
    for (int i = 0; i < 20000; ++i) write(line);
    return std::nullopt;
  };
  ASSERT_EQ(replace_file_from(path, source), std::nullopt);
  EXPECT_EQ(fs::file_size(path), 40000u * line.size());
  // All but at most one write's worth of the first half.
  EXPECT_GE(seen_midway, 20000u * line.size() - (64u << 10));
}

}  // namespace
}  // namespace kelto

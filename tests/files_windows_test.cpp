// Where the state lives on Windows, owner names that Windows refuses,
// reserves or folds together, saved and loaded for real, and a state file
// that another program holds for a moment.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include "file_text.hpp"
#include "owner_files.hpp"
#include "platform/files.hpp"
#include "platform/handle_windows.hpp"
#include "platform/process.hpp"
#include "platform/utf16_windows.hpp"
#include "scoped_env.hpp"
#include "state_file.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;
using testing_util::read_file;
using testing_util::ScopedEnv;
using testing_util::TempDir;

TEST(StateBaseWindows, IsInLocalAppDataUnlessXdgStateHomeIsSet) {
  const ScopedEnv local("LOCALAPPDATA", "C:\\Users\\ad\xC3\xA9le\\AppData\\Local");
  {
    const ScopedEnv xdg("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(state_base(), fs::path(L"C:\\Users\\ad\u00E9le\\AppData\\Local\\kelto"));
  }
  {
    const ScopedEnv xdg("XDG_STATE_HOME", "D:\\state");
    EXPECT_EQ(state_base(), fs::path(L"D:\\state\\kelto"));
  }
  EXPECT_EQ(native_file_name_rules(), (FileNameRules{.case_folded = true, .device_names = true}));
}

TEST(StateFileWindows, EveryOwnerGetsAFileOfItsOwnThatSavesAndLoads) {
  TempDir dir;
  const std::string owners[] = {
      "alice",
      "Alice",
      "CON",
      "con",
      "nul.txt",
      "Com1",
      "lpt9",
      "a<b>:c",
      "trailing.",
      "trailing ",
      "\xC3\xA9",
      "\xE2\x9F\xB3",
      std::string(300, 'x'),
      "con." + std::string(300, 'y'),
  };
  std::set<fs::path> files;
  std::uint64_t seq = 0;
  for (const auto& owner : owners) {
    SCOPED_TRACE(owner);
    const fs::path path = state_path(dir.path(), owner, native_file_name_rules());
    OwnerState state;
    state.acted_seq = ++seq;
    state.classify("ci_run", seq, seq);
    testing::internal::CaptureStderr();
    EXPECT_EQ(save(path, state), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(load(path), state);
    files.insert(path);
  }
  // Each save landed in a file of its own inside the state folder.
  std::set<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir.path() / "state")) found.insert(entry.path());
  EXPECT_EQ(found.size(), std::size(owners));
  EXPECT_EQ(found, files);
}

// The test child, holding path open as a virus scanner would (without
// delete sharing) until release is set.
class Holder {
 public:
  Holder(const fs::path& path, const Handle& release) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    held_.reset(::CreateEventW(&inherit, TRUE, FALSE, nullptr));
    std::wstring line =
        L"\"" + to_utf16(KELTO_TEST_CHILD).value_or(L"") + L"\" hold \"" + path.wstring() +
        L"\" set-event " + std::to_wstring(reinterpret_cast<std::uintptr_t>(held_.get())) +
        L" wait-event " + std::to_wstring(reinterpret_cast<std::uintptr_t>(release.get()));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                         nullptr, &startup, &started) != 0) {
      process_.reset(started.hProcess);
      ::CloseHandle(started.hThread);
    }
  }
  // Whether it holds the file; false when it could not start or open it.
  bool holds() const {
    const HANDLE both[] = {held_.get(), process_.get()};
    return process_ && ::WaitForMultipleObjects(2, both, FALSE, 60000) == WAIT_OBJECT_0;
  }
  // Waits until it ended, and with it its hold.
  bool ended() const { return ::WaitForSingleObject(process_.get(), 60000) == WAIT_OBJECT_0; }
  std::uint64_t id() const { return ::GetProcessId(process_.get()); }

 private:
  Handle held_;
  Handle process_;
};

// Windows refuses to replace a file that another program holds open without
// delete sharing: the rename is tried again a few times before the save
// fails, and works as soon as the other program lets go.
TEST(ReplaceFileWindows, ARenameRefusedWhileAnotherProgramHoldsTheFileIsTriedAgain) {
  TempDir dir;
  const fs::path path = dir.path() / "alice.json";
  ASSERT_EQ(replace_file(path, "old"), std::nullopt);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  {
    SCOPED_TRACE("held throughout: the old file stays whole");
    const Handle release(::CreateEventW(&inherit, TRUE, FALSE, nullptr));
    const Holder holder(path, release);
    ASSERT_TRUE(holder.holds());
    int pauses = 0;
    const auto reason = replace_file(path, "new", [&] { ++pauses; });
    ::SetEvent(release.get());
    ASSERT_TRUE(holder.ended());
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("rename onto "), std::string::npos) << *reason;
    EXPECT_EQ(pauses, RENAME_TRIES - 1);
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
  {
    SCOPED_TRACE("let go during the third pause: the fourth try works");
    const Handle release(::CreateEventW(&inherit, TRUE, FALSE, nullptr));
    const Holder holder(path, release);
    ASSERT_TRUE(holder.holds());
    int pauses = 0;
    const auto reason = replace_file(path, "new", [&] {
      if (++pauses != 3) return;
      ::SetEvent(release.get());
      ASSERT_TRUE(holder.ended());
    });
    EXPECT_EQ(reason, std::nullopt);
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// A named pipe or a device where a file is read or appended to is refused
// at once with one line naming what it is, never read or waited on: Windows
// names them by device paths, which a link at an owner's file may lead to.
TEST(FilesWindows, APipeOrADeviceIsRefusedWithoutWaiting) {
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\kelto-files-" + std::to_wstring(::GetCurrentProcessId());
  // An instance of the pipe for each open below: each takes one for good.
  std::vector<Handle> instances;
  for (int i = 0; i < 3; ++i) {
    instances.emplace_back(::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                              PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(instances.back());
  }
  struct Case {
    fs::path path;
    std::string what;
  };
  for (const Case& c :
       {Case{fs::path(pipe_name), "a pipe"}, Case{fs::path(L"\\\\.\\NUL"), "a character device"}}) {
    SCOPED_TRACE(c.what);
    const std::string reason =
        "open " + path_text(c.path) + ": not a regular file (" + c.what + ")";
    const auto read = read_lines(
        c.path, [](std::string_view) { ADD_FAILURE(); }, 100);
    EXPECT_EQ(read, ReadFailure{reason});
    EXPECT_EQ(append_line(c.path, "line\n"), reason);
    EXPECT_EQ(irregular_file(c.path), c.what);
  }
}

// Another running process's temporary file stays while it is fresh, as
// its replace may be writing it; once untouched for an hour it goes, and
// so does one of a process that ended.
TEST(FilesWindows, RemoveStaleTemporariesKeepsARunningProcesssFreshFile) {
  TempDir dir;
  const fs::path path = dir.path() / "ada.html";
  testing_util::write_file(dir.path() / "held", "x");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const Handle release(::CreateEventW(&inherit, TRUE, FALSE, nullptr));
  const Holder holder(dir.path() / "held", release);
  ASSERT_TRUE(holder.holds());
  ASSERT_TRUE(process_running(holder.id()));
  const fs::path fresh = temporary_path(path, holder.id(), 1);
  const fs::path untouched = temporary_path(path, holder.id(), 2);
  testing_util::write_file(fresh, "part");
  testing_util::write_file(untouched, "part");
  fs::last_write_time(untouched, fs::last_write_time(fresh) - std::chrono::hours(2));
  const auto now_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  EXPECT_EQ(remove_stale_temporaries(path, now_ms), 1u);
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(untouched));
  ::SetEvent(release.get());
  ASSERT_TRUE(holder.ended());
  EXPECT_FALSE(process_running(holder.id()));
  EXPECT_EQ(remove_stale_temporaries(path, now_ms), 1u);
  EXPECT_FALSE(fs::exists(fresh));
}

}  // namespace
}  // namespace kelto

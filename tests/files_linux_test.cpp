// Owner names on Linux, whose file systems keep case: a name that differs
// only in case is kept as it is written, where earlier versions saved it;
// and the history on a file system that fills up, which a mount namespace
// of Linux's own makes small.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../sim/spawn.hpp"
#include "file_text.hpp"
#include "history/history_file.hpp"
#include "main/history_keeper.hpp"
#include "owner_files.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "state_file.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;

TEST(StateFileLinux, AnOwnerNameKeepsItsCase) {
  EXPECT_EQ(native_file_name_rules(), FileNameRules{});
  EXPECT_EQ(state_path("/s", "Ada", native_file_name_rules()), fs::path("/s/state/Ada.json"));
  EXPECT_EQ(state_path("/s", "ada", native_file_name_rules()), fs::path("/s/state/ada.json"));
}

// Fills the file system that holds dir, as far as one more file can
// take; the filler's path.
fs::path fill(const fs::path& dir, int n) {
  const fs::path filler = dir / ("filler-" + std::to_string(n));
  std::ofstream out(filler, std::ios::binary);
  const std::string block(512, 'x');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
  return filler;
}

// The history on a real small file system that fills up: the test runs
// itself again in a mount namespace of its own over a 64 KiB tmpfs
// (unshare maps the user to root there, so no root is needed), which the
// variable names; it is skipped where no such namespace can be made.
constexpr std::string_view FULL_FS_VARIABLE = "KELTO_TEST_FULL_FS";

void history_on_a_full_file_system(const fs::path& dir) {
  const fs::path history = dir / "history" / "ada.jsonl";
  std::vector<std::string> said;
  HistoryKeeper keeper(
      HistoryPorts{[&](const HistoryEvent& e) { return append_event(history, e); },
                   [&] { return file_bytes(history); },
                   [](std::uint64_t) -> std::optional<std::string> { return std::nullopt; },
                   [](std::uint64_t) -> std::optional<std::string> { return std::nullopt; },
                   [&](std::string_view text) { said.emplace_back(text); },
                   [](std::uint64_t ms) { return std::to_string(ms); }},
      0);
  std::vector<HistoryEvent> recorded;
  const auto record = [&](std::uint64_t at) {
    recorded.push_back(PingSent{at, 1});
    keeper.record(recorded.back(), at);
  };
  record(1);
  const fs::path filler = fill(dir, 1);
  // The history's last block fills up, then a line stops short.
  for (std::uint64_t at = 2; at < 200; ++at) record(at);
  ASSERT_FALSE(said.empty()) << "the file system never filled";
  EXPECT_TRUE(said[0].starts_with("the history cannot be written")) << said[0];
  EXPECT_NE(keeper.unwritten(), 0u);
  fs::remove(filler);
  keeper.tend(*keeper.next_at());
  EXPECT_EQ(keeper.unwritten(), 0u);
  EXPECT_TRUE(said.back().starts_with("the history is written again, after failing since "))
      << said.back();

  // Full again, and a stop before room returns.
  fill(dir, 2);
  for (std::uint64_t at = 200; at < 400; ++at) record(at);
  const std::size_t waiting = keeper.unwritten();
  ASSERT_NE(waiting, 0u);
  keeper.stop(400);
  EXPECT_EQ(said.back().rfind(
                fmt::format("exiting with {} events missing from the history: ", waiting), 0),
            0u)
      << said.back();
  recorded.resize(recorded.size() - waiting);
  std::vector<HistoryEvent> read;
  ASSERT_EQ(read_events(history, [&](const HistoryEvent& e) { read.push_back(e); }), std::nullopt);
  EXPECT_EQ(read, recorded) << "an event lost or written twice";
  const std::string text = testing_util::read_file(history);
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), read.size())
      << "a line that is no event";
}

TEST(FilesLinux, AHistoryOnASmallFullFileSystemLosesNoEventAndWritesNoneTwice) {
  if (const auto inside = environment_variable(std::string(FULL_FS_VARIABLE))) {
    history_on_a_full_file_system(*inside);
    return;
  }
  testing_util::TempDir dir;
  std::error_code no_self;
  const fs::path self = fs::read_symlink("/proc/self/exe", no_self);
  if (no_self) GTEST_SKIP() << "no /proc/self/exe to run this test again in a namespace";
  const hoxsim::Captured ran = hoxsim::run_captured(
      {.argv = {"unshare", "--map-root-user", "--mount", "sh", "-c",
                "mount -t tmpfs -o size=64k kelto \"$0\" && echo mounted && exec \"$1\" "
                "--gtest_filter=FilesLinux."
                "AHistoryOnASmallFullFileSystemLosesNoEventAndWritesNoneTwice",
                dir.path().string(), self.string()},
       .environment = {{std::string(FULL_FS_VARIABLE), dir.path().string()}}});
  if (ran.out.find("mounted\n") == std::string::npos) {
    GTEST_SKIP() << "no small file system can be made here: " << ran.err;
  }
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("[  PASSED  ] 1 test"), std::string::npos) << ran.out;
}

}  // namespace
}  // namespace kelto

// The durable save against a writer killed at random moments, and the exact
// reason a POSIX system gives for a failed save: tests that need fork and
// errno's own words.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "file_text.hpp"
#include "owner_files.hpp"
#include "state.hpp"
#include "state_file.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;

using testing_util::TempDir;

using testing_util::read_file;
using testing_util::write_file;

TEST(StateFilePosix, NamesTheReasonAFolderCannotBeMade) {
  TempDir dir;
  write_file(dir.path() / "blocker", "x");
  EXPECT_EQ(save(dir.path() / "blocker" / "state" / "alice.json", OwnerState{}),
            "state dir create failed under " + (dir.path() / "blocker" / "state").string() +
                ": Not a directory");
}

// The states the crash test writes: the counter sits in acted_seq and shapes
// the registry, so the file's length changes from one save to the next.
OwnerState numbered_state(std::uint64_t k) {
  OwnerState state;
  state.acted_seq = k;
  for (std::uint64_t i = 0; i < k % 7; ++i) {
    state.classify(fmt::format("class_{}", i), k * 10 + i, k);
  }
  return state;
}

TEST(StateFilePosix, SurvivesAWriterKilledAtAnyMoment) {
  TempDir dir;
  const auto path = state_path(dir.path(), "alice");
  const auto tmp = dir.path() / "state" / "alice.json.tmp";
  const auto seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 15000);

  std::uint64_t floor = 0;  // the newest counter seen so far; the file never goes back
  int after_first_save = 0;
  for (std::uint64_t round = 1; round <= 200; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::uint64_t start = round * 1000000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (std::uint64_t k = start;; ++k) {
        save(path, numbered_state(k));
        if (k == start) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    // Every fourth round kills only after the writer's first save has
    // landed, whatever the machine's speed, so that the kills surely fall
    // after completed saves too; the others kill at any moment.
    char byte = 0;
    bool saved_this_round = round % 4 == 0 && ::read(ready[0], &byte, 1) == 1;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    saved_this_round = saved_this_round || ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    after_first_save += saved_this_round ? 1 : 0;

    const auto loaded = load(path);
    SCOPED_TRACE(fmt::format("round {}", round));
    if (!fs::exists(path)) {
      ASSERT_EQ(floor, 0u);
      ASSERT_EQ(loaded, OwnerState{});
      continue;
    }
    ASSERT_TRUE(loaded.acted_seq.has_value()) << read_file(path);
    const auto k = *loaded.acted_seq;
    ASSERT_EQ(loaded, numbered_state(k)) << read_file(path);
    ASSERT_GE(k, floor);
    if (saved_this_round) {
      ASSERT_GE(k, start);
    }
    floor = k;

    // Whatever the killed writer left beside the file changes nothing.
    if (fs::exists(tmp)) {
      fs::remove(tmp);
      ASSERT_EQ(load(path), loaded);
    }
    write_file(tmp, R"({"acted_seq": 1})");
    ASSERT_EQ(load(path), loaded);
  }
  // The kills must have landed after some completed saves for the test to mean anything.
  EXPECT_GE(after_first_save, 50);
}

}  // namespace
}  // namespace kelto

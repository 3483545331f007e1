// What only POSIX has of a host run: a child a signal ends, the system's
// reasons for a program that cannot start, and Linux's limit on one
// argument. What every platform shares is host_run_test.cpp.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_run_checks.hpp"
#include "platform/command_line.hpp"
#include "platform/host_run.hpp"
#include "temp_dir.hpp"
#include "test_child.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;

// Stand-in host programs, written as small shell scripts into a fresh
// temporary directory per test.
class HostCliTest : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  testing_util::TempDir temp_{"kelto-host"};
  fs::path dir_ = temp_.path();
};

// What a caller acts on after one run of cli.
std::string out_of(const HostCli& cli, const std::vector<std::string>& args) {
  return std::string(handed_out(cli.run(args)));
}

bool no_child_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST_F(HostCliTest, ARunASignalEndedFailsAndKeepsBothStreams) {
  const HostRun killed = HostCli(script("killed", "echo out; echo err >&2; kill -9 $$")).run({});
  EXPECT_EQ(killed, (HostRun{"out\n", "err\n", false}));
  EXPECT_EQ(handed_out(killed), "");
  EXPECT_TRUE(no_child_left());
}

// A run that cannot start says which program and the system's reason, for
// the person reading stderr and for the health line.
TEST_F(HostCliTest, ProgramThatCannotStartSaysWhichAndWhy) {
  const fs::path not_executable = dir_ / "hox";
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string bin;
    std::string reason;
  };
  const Case cases[] = {
      {(dir_ / "missing").string(), "No such file or directory"},
      {"kelto-no-such-program-on-path", "No such file or directory"},
      {not_executable.string(), "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bin);
    const HostRun run = HostCli(c.bin).run({"x"});
    HostRun want;
    want.not_started = true;
    want.err = "could not start the host program " + c.bin + " (" + c.reason + ")\n";
    EXPECT_EQ(run, want);
    EXPECT_EQ(handed_out(run), "");
  }
  EXPECT_TRUE(no_child_left());
}

// More than the shared test asks by name: a child holds descriptors 0 to
// 2 and none else at all, whatever this process holds, the test runner's
// own among them.
TEST_F(HostCliTest, AChildHoldsDescriptorsZeroToTwoAndNoOtherPosixOnly) {
  const testing_util::Inheritables inheritables;
  ASSERT_EQ(inheritables.held().size(), 3u);
  const HostRun run = HostCli(testing_util::test_child()).run({"descriptors"});
  EXPECT_EQ(run, (HostRun{"descriptors 0 1 2\n", "", true}));
}

TEST_F(HostCliTest, ABodyPastLinuxsArgumentLimitIsCutToFitAndArrivesWhole) {
  const HostCli cli(script("length", "printf '%s' \"$2\" | wc -c"));
  const std::string fits(131071, 'a');
  EXPECT_EQ(fit_last_argument(cli.bin(), {"send"}, fits), fits);
  EXPECT_EQ(out_of(cli, {"send", fits}), "131071\n");
  const std::string fitted = fit_last_argument(cli.bin(), {"send"}, fits + "b");
  EXPECT_TRUE(fitted.ends_with(CUT_MARK));
  EXPECT_EQ(fitted.size(), 131071u);
  EXPECT_EQ(out_of(cli, {"send", fitted}), "131071\n");
  // Unfitted, the system refuses it and nothing is sent.
  const HostRun refused = cli.run({"send", fits + "b"});
  EXPECT_TRUE(refused.not_started);
  EXPECT_EQ(refused.err,
            "could not start the host program " + cli.bin() + " (Argument list too long)\n");
}

}  // namespace
}  // namespace kelto

// End-to-end: the log the owner opens, since the host discards standard
// error: what goes wrong before the bind, what an instance says while
// bound, never the link token, and a log that cannot be written.

#include <fmt/format.h>

#include <regex>

#include "../file_text.hpp"
#include "harness.hpp"
#include "version.hpp"

namespace kelto::e2e {
namespace {

using namespace std::chrono_literals;

class OwnerLog : public Host {
 protected:
  fs::path base() const { return dir / "state" / "kelto"; }
  fs::path unbound_log() const { return base() / "kelto-shell.log"; }
  fs::path owner_log() const { return base() / "log" / "ada.log"; }

  // Waits up to 15 s until the file holds text; its contents then.
  static std::string until_logged(const fs::path& path, std::string_view text) {
    std::string now;
    testing_util::eventually(
        [&] { return (now = testing_util::read_file(path)).find(text) != std::string::npos; }, 15s,
        text);
    return now;
  }

  // The log's lines, each checked to open with its local date and time and
  // the process id.
  static std::vector<std::string> texts(const std::string& log) {
    static const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \[(\d+)\] (.*))");
    std::vector<std::string> said;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(text, match, line)) << text;
      said.push_back(match.size() == 4 ? match[3].str() : text);
    }
    return said;
  }

  // No file under the state folder's base, and not standard error, holds
  // the token.
  void token_nowhere() const {
    for (const auto& entry : fs::recursive_directory_iterator(base())) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(testing_util::read_file(entry.path()).find(token), std::string::npos)
          << entry.path();
    }
    EXPECT_EQ(shell_log().find(token), std::string::npos);
  }
};

// A host program that cannot be found leaves its line where the owner can
// look, though the bind never succeeds; the path here holds the token, which
// is masked.
TEST_F(OwnerLog, AHostProgramThatCannotBeFoundIsInTheLogThoughNoBindSucceeds) {
  const fs::path missing = dir / token / "hox";
  ::setenv("HOX_BIN", missing.c_str(), 1);
  start_resident();
  const std::string log = until_logged(unbound_log(), "binding again");
  const auto said = texts(log);
  ASSERT_FALSE(said.empty()) << shell_log();
  EXPECT_EQ(said.front(), "kelto-shell: could not start the host program " + dir.string() +
                              "/<link>/hox (No such file or directory); binding again in 1s");
  EXPECT_NE(log.find(fmt::format("[{}] ", resident)), std::string::npos) << log;
  EXPECT_EQ(stop_resident(), 0);
  EXPECT_FALSE(fs::exists(base() / "log")) << "no owner was named";
  token_nowhere();
}

// A stop before the host named the owner, between two tries to bind or
// during one, leaves one line in the shared log, as a stop after the bind
// leaves one in the owner's.
TEST_F(OwnerLog, AStopWhileBindingLeavesOneLine) {
  struct Case {
    const char* name;
    bool mid_bind;  // stopped while a bind runs, not between two
  };
  const Case cases[] = {{"between two tries", false}, {"during a try", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mid_bind) {
      ::setenv("HOX_BIN", SIM_BIN.c_str(), 1);
      ASSERT_EQ(sim({"fault", "hang", "--on", "bind-shell", "--runs", "1", "--for", "60s"}).status,
                0);
    } else {
      ::setenv("HOX_BIN", (dir / "missing" / "hox").c_str(), 1);
    }
    start_resident();
    const pid_t pid = resident;
    const std::string mine = fmt::format("[{}] ", pid);
    if (c.mid_bind) {
      ASSERT_TRUE(faults_taken()) << "no bind hangs";
    } else {
      until_logged(unbound_log(), mine + "kelto-shell: could not start the host program");
    }
    EXPECT_EQ(stop_resident(), 0);
    std::vector<std::string> said;
    std::istringstream lines(testing_util::read_file(unbound_log()));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(mine) != std::string::npos) said.push_back(texts(line).at(0));
    }
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "kelto-shell: stopped on request while binding");
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& line) {
                              return line.find("stopped") != std::string::npos;
                            }),
              1);
    EXPECT_FALSE(fs::exists(base() / "log")) << "no owner was named";
  }
}

// Once bound, an instance's lines go to its owner's log: when it was bound,
// how it ended; a refused bind, with no owner named, to the shared one.
TEST_F(OwnerLog, AnInstanceSaysWhenItWasBoundAndHowItEnded) {
  // The host tells of a bind before its command has ended; the resident's
  // own line says that it took the bind, before which a stop is quiet.
  const auto bound_here = [this] {
    bound();
    until_logged(owner_log(), fmt::format("[{}] kelto-shell: bound as ", resident));
  };
  start_resident();
  bound_here();
  EXPECT_EQ(stop_resident(), 0);
  start_resident();
  bound_here();
  ASSERT_EQ(sim({"shell", "teardown", "KELTO-0"}).status, 0);
  EXPECT_EQ(wait_exit(10s), 1);
  EXPECT_EQ(texts(testing_util::read_file(owner_log())),
            (std::vector<std::string>{
                "kelto-shell: bound as KELTO-0 (version " + std::string(VERSION) + ")",
                "kelto-shell: stopped on request",
                "kelto-shell: bound as KELTO-0 (version " + std::string(VERSION) + ")",
                "kelto-shell: the host says no instance holds this link token any more; exiting",
            }));
  EXPECT_FALSE(fs::exists(unbound_log()));

  start_resident();  // under the same, now dead, token
  EXPECT_EQ(wait_exit(10s), 1);
  EXPECT_EQ(texts(testing_util::read_file(unbound_log())),
            std::vector<std::string>{
                "kelto-shell: bind-shell refused: no instance holds this link token"});
  token_nowhere();
}

TEST_F(OwnerLog, ALogThatCannotBeWrittenLeavesTheResidentRunningAndIsSaidOnce) {
  // A plain file where the owners' logs go.
  fs::create_directories(base());
  std::ofstream(base() / "log") << "x";
  start_resident();
  bound();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  EXPECT_TRUE(contains(message("status"), "endpoint"));
  EXPECT_EQ(stop_resident(), 0);
  // The first line says it, and no other line does. Other lines may come:
  // the stop can cut short the status answer's send just after the host
  // took the message, which the resident reports as a failed send.
  EXPECT_EQ(shell_log().rfind("kelto-shell: the log cannot be written, so lines go to standard "
                              "error alone: ",
                              0),
            0u)
      << shell_log();
  EXPECT_EQ(said("the log cannot be written"), 1u) << shell_log();
}

}  // namespace
}  // namespace kelto::e2e

// End-to-end: a change is on disk before the answer that tells the owner
// of it goes out; a save of the owner state that fails while the state
// folder is unusable is made again once it comes back, with no further
// change, and a stop while it is owed tries it once more.

#include "harness.hpp"
#include "owner_files.hpp"

namespace kelto::e2e {
namespace {

using namespace std::chrono_literals;

class Saves : public Host {
 protected:
  // Starts the resident and files a class, which is on disk before this
  // returns.
  void start_with_a_class() {
    start_resident();
    bound();
    classify_first_stretch("ci_run");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(state_holds(true, 15s));
  }

  // The state folder moves aside and a plain file takes its name: no save
  // can make it.
  void break_state_folder() {
    const fs::path folder = state_file().parent_path();
    fs::rename(folder, folder.string() + ".away");
    std::ofstream(folder) << "x";
  }
  void mend_state_folder() {
    const fs::path folder = state_file().parent_path();
    fs::remove(folder);
    fs::rename(folder.string() + ".away", folder);
  }

  // Waits up to limit until the state file on disk holds ci_run, or not.
  ::testing::AssertionResult state_holds(bool ci_run, std::chrono::milliseconds limit) {
    const auto holds = [&] {
      std::ifstream in(state_file());
      const json state = json::parse(in, nullptr, false);
      return state.is_object() &&
             state.value("registry", json::object()).contains("ci_run") == ci_run;
    };
    return testing_util::eventually(holds, limit,
                                    ci_run ? "ci_run in the state file" : "ci_run gone from it");
  }
};

// A host slow to take a message: while the classify's confirmation hangs
// in its send, the class is on disk already, so that a kill in that
// window loses nothing the owner is told of.
TEST_F(Saves, TheClassIsOnDiskBeforeASlowHostTakesItsConfirmation) {
  start_resident();
  bound();
  ASSERT_EQ(sim({"agent", "idle", "--ago", "2m"}).status, 0);
  message("idle ~");
  ASSERT_EQ(sim({"agent", "busy"}).status, 0);
  const std::string id = board_id(message("stretch board").value("body", ""));
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(sim({"fault", "hang", "--on", "send", "--runs", "1", "--for", "5s"}).status, 0);
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "classify", id + "-0", "ci_run"}).status, 0);
  ASSERT_TRUE(faults_taken()) << "no send takes the confirmation";
  EXPECT_TRUE(state_holds(true, 0ms)) << "the class is not on disk while its answer is sent";
  EXPECT_FALSE(message("classified `" + id + "-0` as ci_run", "30s").is_null());
  EXPECT_EQ(stop_resident(), 0);
}

TEST_F(Saves, AFailedSaveIsMadeOnceTheFolderComesBack) {
  start_with_a_class();
  break_state_folder();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "retire", "ci_run"}).status, 0);
  message("retired ci_run");
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json owed = message("status");
  EXPECT_TRUE(contains(owed, ", 1 change unsaved since ")) << owed;

  mend_state_folder();
  EXPECT_TRUE(state_holds(false, 40s)) << "the retire never reached the disk";
  EXPECT_EQ(said("kelto-shell: state dir create failed under "), 1u) << shell_log();
  // The file is replaced a moment before the resident says so.
  EXPECT_TRUE(testing_util::eventually(
      [&] { return said("kelto-shell: state saved again, after failing since ") > 0; }, 10s,
      "the line that says saves work again"))
      << shell_log();
  EXPECT_EQ(said("kelto-shell: state saved again, after failing since "), 1u) << shell_log();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "status"}).status, 0);
  const json saved = message("status");
  EXPECT_FALSE(contains(saved, "unsaved")) << saved;
  EXPECT_EQ(stop_resident(), 0);
}

TEST_F(Saves, AStopWhileASaveIsOwedSaysWhatIsLost) {
  start_with_a_class();
  break_state_folder();
  ASSERT_EQ(sim({"shell", "cmd", "KELTO-0", "retire", "ci_run"}).status, 0);
  message("retired ci_run");
  EXPECT_EQ(stop_resident(), 0);
  EXPECT_EQ(said("kelto-shell: exiting with 1 change to the owner state unsaved: state dir "
                 "create failed under "),
            1u)
      << shell_log();
  mend_state_folder();
  EXPECT_TRUE(state_holds(true, 0ms)) << "the old file stays whole";
}

}  // namespace
}  // namespace kelto::e2e

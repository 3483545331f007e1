/*
 * These tests pin down per-owner state: a registry of named classes with a count, a running mean
 * and a last-use stamp, plus one acted_seq number. Data goes from classify and retire, which
 * change the registry in memory, through rendering and save to a JSON file, and back through load.
 * The later tests cover how an owner's name becomes the file name that save and load use. Tests
 * that touch the disk work in a TempDir of their own, so they share no files. Texts meant for
 * people or for disk are mostly compared byte for byte, so changing a word or a space there breaks
 * a test.
 */
#include "state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "file_text.hpp"
#include "owner_files.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "state_file.hpp"
#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;

using testing_util::TempDir;

// Builds the long expected stems made of escapes, where the std::string fill constructor cannot
// help because it repeats a single char and not a piece such as %7E.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

using testing_util::read_file;
using testing_util::write_file;

// Each call folds one duration into the stored mean without keeping the earlier ones. Here 100 and
// 200 give 150, and a third duration of 0 gives (100 + 200 + 0) / 3 = 100.
TEST(OwnerStateClassify, KeepsARunningMean) {
  OwnerState state;
  EXPECT_EQ(state.classify("peer_wait", 100, 1), (ClassStat{1, 100.0, 1}));
  const auto stat = state.classify("peer_wait", 200, 2);
  EXPECT_EQ(stat.count, 2u);
  EXPECT_NEAR(stat.mean_secs, 150.0, 1e-9);
  EXPECT_EQ(stat.last_classified_ms, 2u);

  // A zero duration is a real sample: it raises the count and pulls the mean down, and is not
  // skipped as missing.
  state.classify("peer_wait", 0, 3);
  EXPECT_NEAR(state.registry.at("peer_wait").mean_secs, 100.0, 1e-9);
  // A duration beyond what a double holds exactly still folds without wrapping.
  OwnerState big;
  big.classify("huge", UINT64_MAX, 1);
  // UINT64_MAX is 2^64 - 1, which rounds to 2^64 as a double. Neighbouring doubles are thousands
  // apart at that size, so the tolerance is 1e4 where the small means above use 1e-9.
  EXPECT_NEAR(big.registry.at("huge").mean_secs, 1.8446744073709552e19, 1e4);
}

// Fills the registry exactly to the cap that classify enforces. Class i is stamped i, so class_00
// is the stalest, and the two-digit padding makes byte order agree with numeric order, which the
// tie test relies on.
OwnerState fifty_classes() {
  OwnerState state;
  for (int i = 0; i < 50; ++i) {
    state.classify(fmt::format("class_{:02}", i), 60, static_cast<std::uint64_t>(i));
  }
  return state;
}

TEST(OwnerStateClassify, EvictsTheStalestClassWhenFull) {
  auto state = fifty_classes();
  // Refreshing class_00 moves its stamp from 0 to 9000, so class_01 with stamp 1 becomes the
  // stalest. Eviction therefore has to follow the latest stamp, not the order of insertion or of
  // names.
  state.classify("class_00", 60, 9000);
  state.classify("brand_new", 60, 9001);
  EXPECT_EQ(state.registry.size(), 50u);
  EXPECT_TRUE(state.registry.contains("brand_new"));
  EXPECT_TRUE(state.registry.contains("class_00"));
  EXPECT_FALSE(state.registry.contains("class_01"));
  EXPECT_TRUE(state.registry.contains("class_02"));
}

TEST(OwnerStateClassify, BreaksEvictionTiesByNameAndNeverEvictsForAKnownName) {
  auto state = fifty_classes();
  // Stamps are levelled directly in the registry, since classify would also change the counts and
  // means.
  for (auto& [name, stat] : state.registry) stat.last_classified_ms = 5;
  // Every class equally stale: the first name in byte order goes.
  state.classify("zz_new", 60, 10);
  EXPECT_FALSE(state.registry.contains("class_00"));
  EXPECT_TRUE(state.registry.contains("class_01"));

  // The registry is full again at this point, so a classify that evicted before looking the name
  // up would drop a class here. Updating class_01 must leave all 50 in place.
  const auto before = state.registry.size();
  state.classify("class_01", 60, 11);
  EXPECT_EQ(state.registry.size(), before);
  EXPECT_TRUE(state.registry.contains("class_02"));
}

// Two classes with known figures: ci_run has count 2 and mean (240 + 244) / 2 = 242 seconds, which
// the answer text shows as 4m2s. Each call builds a fresh copy, so a test can retire from one and
// compare with another.
OwnerState retire_fixture() {
  OwnerState state;
  state.classify("ci_run", 240, 1);
  state.classify("ci_run", 244, 2);
  state.classify("peer_wait", 60, 3);
  return state;
}

TEST(OwnerStateRetire, RemovesExactNamesInTheOrderGiven) {
  // The removed and unmatched lists follow the order of the request, while left follows the
  // registry's own name order.
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> removed;
    std::vector<std::string> unmatched;
    std::vector<std::string> left;
  };
  // Matching is exact: a different case, a prefix or an extra character finds nothing. A name
  // given twice is removed the first time and unmatched the second, because the class is already
  // gone by then. An empty request changes nothing.
  const Case cases[] = {
      {{"ci_run", "peer_wai"}, {"ci_run"}, {"peer_wai"}, {"peer_wait"}},
      {{"peer_wait", "ci_run"}, {"peer_wait", "ci_run"}, {}, {}},
      {{"ci_run", "ci_run"}, {"ci_run"}, {"ci_run"}, {"peer_wait"}},
      {{"CI_RUN", "ci", "ci_run_"}, {}, {"CI_RUN", "ci", "ci_run_"}, {"ci_run", "peer_wait"}},
      {{}, {}, {}, {"ci_run", "peer_wait"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.names, " ")));
    // The state is rebuilt for each case because retire erases from it.
    auto state = retire_fixture();
    const auto result = state.retire(c.names);
    std::vector<std::string> removed;
    for (const auto& [name, stat] : result.removed) removed.push_back(name);
    std::vector<std::string> left;
    for (const auto& [name, stat] : state.registry) left.push_back(name);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(result.unmatched, c.unmatched);
    EXPECT_EQ(left, c.left);
  }
}

TEST(OwnerStateRetire, AnswersInExactWordsAndSurvivesASave) {
  TempDir dir;
  const auto path = state_path(dir.path(), "alice");
  auto state = retire_fixture();
  const auto result = state.retire({"ci_run", "peer_wai"});
  ASSERT_EQ(result.removed.size(), 1u);
  // The result carries the statistics the class had when it was removed. The answer text needs
  // them, and they can no longer be read from the registry.
  EXPECT_EQ(result.removed[0].second.count, 2u);
  EXPECT_EQ(retire_answer(result),
            "⟳ **kelto** retired ci_run (~4m2s ×2); no class named peer_wai");
  save(path, state);
  const auto loaded = load(path);
  EXPECT_FALSE(loaded.registry.contains("ci_run"));
  EXPECT_TRUE(loaded.registry.contains("peer_wait"));

  auto untouched = retire_fixture();
  const auto none = untouched.retire({"ghost", "wraith"});
  EXPECT_TRUE(none.removed.empty());
  // A retire that matches nothing must leave the whole state equal to a fresh fixture, stamps and
  // means included.
  EXPECT_EQ(untouched, retire_fixture());
  EXPECT_EQ(retire_refusal(none.unmatched), "no class named ghost; no class named wraith");
}

// A retire can name thousands of names; its texts list 20 of those it did
// not find, say how many more there were, and cut each long name.
TEST(OwnerStateRetire, BoundsTheUnmatchedNamesItRepeats) {
  // Twenty names is the most that are listed in full, so this list sits exactly on the limit and
  // must get no closing count.
  std::vector<std::string> twenty;
  std::string twenty_lines;
  for (int i = 0; i < 20; ++i) {
    twenty.push_back(fmt::format("n{:02}", i));
    twenty_lines += fmt::format("{}no class named n{:02}", i == 0 ? "" : "; ", i);
  }
  EXPECT_EQ(retire_refusal(twenty), twenty_lines);

  // One name past the limit checks the singular form, "1 more name". The long list below checks
  // the plural with 6000 - 20 = 5980.
  auto twenty_one = twenty;
  twenty_one.push_back("n20");
  EXPECT_EQ(retire_refusal(twenty_one), twenty_lines + "; and 1 more name with no class");

  auto thousands = twenty;
  for (int i = 20; i < 6000; ++i) thousands.push_back(fmt::format("name_{:06}", i));
  EXPECT_EQ(retire_refusal(thousands), twenty_lines + "; and 5980 more names with no class");

  // The result is built by hand, so the answer's wording is tested apart from retire itself. The
  // same limit must hold when some classes were removed.
  RetireResult partly;
  partly.removed.emplace_back("a", ClassStat{1, 60.0, 1});
  partly.unmatched = thousands;
  EXPECT_EQ(retire_answer(partly), "⟳ **kelto** retired a (~1m ×1); " + twenty_lines +
                                       "; and 5980 more names with no class");

  // The 200-character name is cut to its first 64 characters plus an ellipsis, while the short
  // name after it stays whole.
  const std::string long_name(200, 'z');
  EXPECT_EQ(retire_refusal({long_name, "b"}),
            "no class named " + std::string(64, 'z') + "…; no class named b");
}

TEST(OwnerStateRetire, RoundsTheShownMeanHalfAwayFromZero) {
  struct Case {
    double mean_secs;
    std::string want;
  };
  // 242.5 becomes 243 seconds, or 4m3s, where rounding half to even would give 242. 3599.5 becomes
  // 3600 and shows as 1h, so rounding has to come before the split into hours, minutes and
  // seconds. A negative mean shows as 0s.
  const Case cases[] = {
      {242.5, "⟳ **kelto** retired c (~4m3s ×3)"}, {242.49, "⟳ **kelto** retired c (~4m2s ×3)"},
      {0.4, "⟳ **kelto** retired c (~0s ×3)"},     {-5.0, "⟳ **kelto** retired c (~0s ×3)"},
      {3599.5, "⟳ **kelto** retired c (~1h ×3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mean_secs);
    RetireResult result;
    result.removed.emplace_back("c", ClassStat{3, c.mean_secs, 1});
    EXPECT_EQ(retire_answer(result), c.want);
  }
  RetireResult two;
  two.removed.emplace_back("a", ClassStat{1, 60.0, 1});
  // 3605 seconds is 1h0m5s: a zero between two units is kept, while zeros at the end are dropped,
  // as in 1m for 60 seconds.
  two.removed.emplace_back("b", ClassStat{4, 3605.0, 1});
  two.unmatched = {"x", "y"};
  EXPECT_EQ(retire_answer(two),
            "⟳ **kelto** retired a (~1m ×1); retired b (~1h0m5s ×4); no class named x; "
            "no class named y");
}

TEST(StatusSuffix, CountsClassesAndTeachesBothForms) {
  // The tail is the same for every count; only the number and the choice between "class" and
  // "classes" change. The text starts with a space because it is a suffix to other text.
  const std::string tail =
      " in the registry. Classify a shown checkpoint with `classify <id>-<sub> <name>` or "
      "`!!classify=<id>-<sub>:<name>!!`; `retire \"<names>\"` removes classes.";
  OwnerState state;
  EXPECT_EQ(status_suffix(state), " 0 classes" + tail);
  state.classify("ci_run", 1, 1);
  EXPECT_EQ(status_suffix(state), " 1 class" + tail);
  state.classify("peer_wait", 1, 1);
  EXPECT_EQ(status_suffix(state), " 2 classes" + tail);
}

TEST(StateFile, RendersTheExactText) {
  OwnerState state;
  // An empty registry is written as {} on one line and an unset acted_seq as null, so both members
  // are present even in a default state. No newline follows the last brace.
  EXPECT_EQ(render_state_checked(state).text, "{\n  \"registry\": {},\n  \"acted_seq\": null\n}");

  state.acted_seq = 42;
  state.registry["ci_run"] = ClassStat{2, 242.0, 9};
  // The largest 64-bit stamp must be written as an unsigned integer; passing through a signed type
  // or a double would change its digits.
  state.registry["ci"] = ClassStat{1, 60.5, 18446744073709551615u};
  // Classes are written in byte order of their names, whatever the order of insertion: ci comes
  // before ci_a, and ci_a before ci_run. A whole mean keeps its decimal part, as in 0.0.
  state.registry["ci_a"] = ClassStat{3, 0.0, 0};
  EXPECT_EQ(render_state_checked(state).text,
            R"({
  "registry": {
    "ci": {
      "count": 1,
      "mean_secs": 60.5,
      "last_classified_ms": 18446744073709551615
    },
    "ci_a": {
      "count": 3,
      "mean_secs": 0.0,
      "last_classified_ms": 0
    },
    "ci_run": {
      "count": 2,
      "mean_secs": 242.0,
      "last_classified_ms": 9
    }
  },
  "acted_seq": 42
})");
}

TEST(StateFile, SavesAndLoadsBackEqual) {
  TempDir dir;
  const auto path = state_path(dir.path(), "alice");
  OwnerState state;
  state.acted_seq = 42;
  state.classify("peer_wait", 500, 1000);
  // A mean that no short decimal holds must come back bit for bit.
  state.classify("thirds", 0, 1);
  state.classify("thirds", 0, 2);
  // The samples 0, 0 and 1 give a mean of about one third, which has no finite binary or decimal
  // form.
  state.classify("thirds", 1, 3);
  save(path, state);
  EXPECT_EQ(read_file(path), render_state_checked(state).text);
  EXPECT_EQ(load(path), state);

  // More than fifty classes load unchanged; the cap binds only classify.
  OwnerState many;
  // Writing to the registry directly gets past the cap of fifty that classify would apply.
  for (int i = 0; i < 60; ++i) many.registry[fmt::format("c{:02}", i)] = ClassStat{1, 1.0, 1};
  save(path, many);
  EXPECT_EQ(load(path).registry.size(), 60u);
  EXPECT_EQ(load(path), many);
}

// A text is accepted whole or not at all. Unknown members are ignored and missing top-level
// members take their defaults, but a wrong type, an incomplete class, a repeated member at any
// depth or broken JSON yields the default state.
TEST(StateFile, ReadsStrictlyWhereStrictAndTolerantlyElsewhere) {
  OwnerState legacy;
  legacy.acted_seq = 42;
  legacy.registry["ci_run"] = ClassStat{2, 242.0, 9};
  OwnerState seven;
  seven.acted_seq = 7;
  const OwnerState empty;
  // One complete class, shared by the cases that need a valid entry. Its values match the legacy
  // state above.
  const std::string class_ok = R"({"count": 2, "mean_secs": 242.0, "last_classified_ms": 9})";

  struct Case {
    std::string name;
    std::string text;
    OwnerState want;
  };
  // Most rejected texts also hold a valid acted_seq of 7, so an expected empty state shows that
  // nothing is salvaged from a bad file. Whole numbers matter by field: mean_secs may be written
  // as 242, but acted_seq may not be 7.0. The number 18446744073709551616 is 2^64, one past the
  // largest value that fits. The last case cuts the class text after 20 characters, in the middle
  // of the mean_secs key.
  const std::vector<Case> cases = {
      {"0.4.0 file with pending",
       R"({"registry": {"ci_run": )" + class_ok +
           R"(}, "pending": [{"id": "abc234", "secs": 500}], "acted_seq": 42})",
       legacy},
      {"members in either order", R"({"acted_seq": 42, "registry": {"ci_run": )" + class_ok + "}}",
       legacy},
      {"unknown members",
       R"({"registry": {"ci_run": {"count": 2, "note": [1], "mean_secs": 242, )"
       R"("last_classified_ms": 9}}, "acted_seq": 42, "x": {"y": null}})",
       legacy},
      {"only acted_seq", R"({"acted_seq": 7})", seven},
      {"empty object", "{}", empty},
      {"null acted_seq", R"({"registry": {}, "acted_seq": null})", empty},
      {"same key in sibling objects",
       R"({"a": {"acted_seq": 1}, "b": [{"acted_seq": 2}], "acted_seq": 7})", seven},
      {"byte order mark", "\xEF\xBB\xBF{\"acted_seq\": 7}", seven},

      {"repeated top member", R"({"acted_seq": 7, "acted_seq": 8})", empty},
      {"repeated registry", R"({"registry": {}, "registry": {}, "acted_seq": 7})", empty},
      {"repeated class",
       R"({"registry": {"ci_run": )" + class_ok + R"(, "ci_run": )" + class_ok +
           R"(}, "acted_seq": 7})",
       empty},
      {"repeated class member",
       R"({"registry": {"ci_run": {"count": 2, "count": 3, "mean_secs": 1, )"
       R"("last_classified_ms": 9}}, "acted_seq": 7})",
       empty},
      {"repeated member in pending",
       R"({"pending": [{"id": "abc234", "id": "abc235", "secs": 5}], "acted_seq": 7})", empty},
      {"repeated member in an unknown object", R"({"x": {"y": 1, "y": 1}, "acted_seq": 7})", empty},

      {"acted_seq as text", R"({"acted_seq": "7"})", empty},
      {"negative acted_seq", R"({"acted_seq": -7})", empty},
      {"fractional acted_seq", R"({"acted_seq": 7.0})", empty},
      {"acted_seq past 64 bits", R"({"acted_seq": 18446744073709551616})", empty},
      {"registry as list", R"({"registry": [], "acted_seq": 7})", empty},
      {"registry null", R"({"registry": null, "acted_seq": 7})", empty},
      {"class as number", R"({"registry": {"ci_run": 3}, "acted_seq": 7})", empty},
      {"count fractional",
       R"({"registry": {"ci_run": {"count": 2.5, "mean_secs": 1, "last_classified_ms": 9}}, "acted_seq": 7})",
       empty},
      {"mean as text",
       R"({"registry": {"ci_run": {"count": 2, "mean_secs": "1", "last_classified_ms": 9}}, "acted_seq": 7})",
       empty},
      {"last_classified_ms null",
       R"({"registry": {"ci_run": {"count": 2, "mean_secs": 1, "last_classified_ms": null}}, "acted_seq": 7})",
       empty},
      {"missing count",
       R"({"registry": {"ci_run": {"mean_secs": 1, "last_classified_ms": 9}}, "acted_seq": 7})",
       empty},
      {"missing mean",
       R"({"registry": {"ci_run": {"count": 2, "last_classified_ms": 9}}, "acted_seq": 7})", empty},
      {"missing last_classified_ms",
       R"({"registry": {"ci_run": {"count": 2, "mean_secs": 1}}, "acted_seq": 7})", empty},

      {"not json", "{not json", empty},
      {"empty file", "", empty},
      {"top-level list", R"([{"acted_seq": 7}])", empty},
      {"trailing text", R"({"acted_seq": 7} x)", empty},
      {"comment", "{\"acted_seq\": 7 /* seq */}", empty},
      {"invalid UTF-8 in a name",
       "{\"registry\": {\"ci\xFF\": " + class_ok + "}, \"acted_seq\": 7}", empty},
      {"overlong UTF-8", "{\"x\": \"\xC0\xAF\", \"acted_seq\": 7}", empty},
      {"truncated", R"({"registry": {"ci_run": )" + class_ok.substr(0, 20), empty},
  };
  TempDir dir;
  const auto path = dir.path() / "state.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so every load must read it afresh.
    write_file(path, c.text);
    EXPECT_EQ(load(path), c.want);
  }
}

TEST(StateFile, SaysWhyATextHoldsNoState) {
  OwnerState seven;
  seven.acted_seq = 7;
  struct Case {
    std::string text;
    std::string error;
  };
  // The empty error stands for success. Broken JSON, repeated members and a wrong shape each have
  // their own message, and a text with both a repeat and a syntax error reports the syntax error.
  const Case cases[] = {
      {R"({"acted_seq": 7})", ""},
      {"{not json", "not JSON"},
      {"", "not JSON"},
      {R"({"acted_seq": 7, "acted_seq": 8})", "a member is named twice"},
      // Cut off after a repeat: what the reader meets first is broken JSON.
      {R"({"acted_seq": 7, "acted_seq": 8)", "not JSON"},
      {R"([{"acted_seq": 7}])", "not a state file"},
      {R"({"registry": {"ci_run": 3}})", "not a state file"},
      {R"({"acted_seq": "7"})", "not a state file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ReadState read = read_state_checked(c.text);
    EXPECT_EQ(read.error, c.error);
    // An error always comes with a default state, so a caller that ignores the message still never
    // sees half-read values.
    EXPECT_EQ(read.state, c.error.empty() ? seven : OwnerState{});
  }
}

TEST(StateFile, LoadsDefaultsFromMissingOrUnreadableFiles) {
  TempDir dir;
  // Neither the file nor its state folder exists here, as for an owner who has never saved. That
  // is a normal start and prints nothing.
  EXPECT_EQ(load(dir.path() / "state" / "nobody.json"), OwnerState{});
  EXPECT_EQ(load(dir.path()), OwnerState{});  // a directory
  testing::internal::CaptureStderr();
  (void)load(dir.path() / "nobody.json");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(StateFile, IgnoresTemporaryFiles) {
  TempDir dir;
  const auto path = state_path(dir.path(), "alice");
  OwnerState state;
  state.acted_seq = 7;
  save(path, state);
  EXPECT_EQ(fs::directory_iterator(dir.path() / "state")->path().filename(), "alice.json");

  // One that a save killed midway left, and one of an older version's.
  const auto left = temporary_path(path, 999999999, 1);
  const auto older = dir.path() / "state" / "alice.json.tmp";
  write_file(left, R"({"acted_seq":999})");
  write_file(older, R"({"acted_seq":999})");
  EXPECT_EQ(load(path).acted_seq, 7u);

  // The next save leaves no temporary file of its own beside them.
  state.acted_seq = 8;
  save(path, state);
  EXPECT_EQ(load(path).acted_seq, 8u);
  const auto entries = fs::directory_iterator(dir.path() / "state");
  // The three entries are alice.json and the two leftovers, which a save neither adds to nor
  // clears away.
  EXPECT_EQ(std::distance(fs::begin(entries), fs::end(entries)), 3);
}

// A save says nothing itself: it names its failure in one line, which the
// loop decides when to print.
TEST(StateFile, NamesSaveFailuresInOneLineAndKeepsTheOldFile) {
  TempDir dir;
  OwnerState state;
  state.acted_seq = 7;

  // The state folder cannot be made under a plain file.
  write_file(dir.path() / "blocker", "x");
  testing::internal::CaptureStderr();
  const auto dir_err = save(dir.path() / "blocker" / "state" / "alice.json", state);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(dir_err.has_value());
  const std::string dir_head =
      "state dir create failed under " + path_text(dir.path() / "blocker" / "state") + ": ";
  // rfind with position 0 can match only at the start, so this is a prefix test. The size check
  // after it makes sure a reason follows the prefix.
  EXPECT_EQ(dir_err->rfind(dir_head, 0), 0u) << *dir_err;
  EXPECT_GT(dir_err->size(), dir_head.size()) << *dir_err;
  EXPECT_EQ(dir_err->find('\n'), std::string::npos) << *dir_err;

  // A write that fails: the old file stays.
  const auto path = state_path(dir.path(), "alice");
  ASSERT_EQ(save(path, state), std::nullopt);
  OwnerState next;
  next.acted_seq = 8;
  // The lambda limits the life of the failing guard to this one save, so the saves and loads after
  // it run normally.
  const auto err = [&] {
    const FailingReplaces failing;
    return save(path, next);
  }();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->rfind("state save failed: ", 0), 0u) << *err;
  EXPECT_EQ(err->find('\n'), std::string::npos) << *err;
  EXPECT_EQ(load(path).acted_seq, 7u);

  // A class name that is not UTF-8 cannot be written as JSON.
  OwnerState bad;
  // The byte 0xFF never occurs in valid UTF-8. The save has to fail while building the text,
  // before it touches the file that still holds 7.
  bad.registry["ci\xFF"] = ClassStat{1, 1.0, 1};
  const auto serr = save(path, bad);
  ASSERT_TRUE(serr.has_value());
  EXPECT_EQ(serr->rfind("state serialize failed: ", 0), 0u) << *serr;
  EXPECT_EQ(load(path).acted_seq, 7u);
}

TEST(StateFile, WritesNothingForAPathWithoutAFolder) {
  // A bare name has no parent folder, and save then does nothing and says nothing. The process id
  // keeps test processes running at once in the same directory from seeing each other's file.
  const fs::path bare = fmt::format("kelto-bare-{}.json", process_id());
  testing::internal::CaptureStderr();
  save(bare, OwnerState{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(bare));
}

TEST(StatePath, KeepsPlainOwnersAndEncodesTheRest) {
  struct Case {
    std::string owner;
    std::string stem;
  };
  // Only a leading dot is escaped, so ".." becomes %2E. with its second dot plain. The percent
  // sign is itself escaped, which keeps the mapping reversible and leaves a lone % free to stand
  // for the empty owner. The limit is 246 characters, because .json.tmp adds 9 to reach 255; 82
  // tildes at three characters each come to exactly 246.
  const Case cases[] = {
      {"alice", "alice"},
      {"Bob.Smith-2_x", "Bob.Smith-2_x"},
      {"a.", "a."},
      {"../evil", "%2E.%2Fevil"},
      {"..", "%2E."},
      {".", "%2E"},
      {".hidden", "%2Ehidden"},
      {"", "%"},
      {"%", "%25"},
      {"50%25", "50%2525"},
      {"a/b", "a%2Fb"},
      {"a\\b", "a%5Cb"},
      {std::string("a\0b", 3), "a%00b"},
      {"line\nbreak", "line%0Abreak"},
      {"sp ace", "sp%20ace"},
      {"é", "%C3%A9"},
      {"~root", "%7Eroot"},
      // The longest stems whose temporary file, <stem>.json.tmp, still fits
      // in a 255-byte file name.
      {std::string(246, 'a'), std::string(246, 'a')},
      {std::string(82, '~'), repeat("%7E", 82)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    EXPECT_EQ(owner_file_stem(c.owner), c.stem);
    // Decoding must give back the exact owner, so no two owners in the table can share a stem.
    EXPECT_EQ(owner_from_stem(c.stem), c.owner);
    EXPECT_EQ(state_path("/base", c.owner), fs::path("/base/state/" + c.stem + ".json"));
  }
}

TEST(StatePath, AnOwnerNameNeverLeavesTheStateFolder) {
  TempDir dir;
  const auto base = dir.path() / "base";
  OwnerState state;
  state.acted_seq = 3;
  // Unescaped, "../evil" would climb out of the state folder, and "/abs" would replace the base
  // path altogether when joined to it.
  for (const std::string owner : {"../evil", "..", ".", "", "a/../../b", "/abs"}) {
    SCOPED_TRACE(owner);
    save(state_path(base, owner), state);
    EXPECT_EQ(load(state_path(base, owner)), state);
  }
  std::vector<std::string> files;
  // The walk starts above base, so a file that landed outside the state folder would appear in the
  // list too.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) {
      files.push_back(fs::relative(entry.path(), dir.path()).generic_string());
    }
  }
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"base/state/%.json", "base/state/%2E.%2Fevil.json",
                                             "base/state/%2E..json", "base/state/%2E.json",
                                             "base/state/%2Fabs.json",
                                             "base/state/a%2F..%2F..%2Fb.json"}));
}

TEST(StatePath, WindowsRulesEscapeCapitalsAndDeviceNames) {
  // The rules are passed in explicitly, so these cases do not depend on the system the test runs
  // on.
  const FileNameRules windows{.case_folded = true, .device_names = true};
  struct Case {
    std::string owner;
    std::string stem;
  };
  // Capitals are escaped because names differing only in case would be one file where case is
  // folded. For a device name, escaping the first letter is enough: con becomes %63on. Only the
  // part before the first dot counts, so aux.json is escaped while console and com10 are not.
  const Case cases[] = {
      {"alice", "alice"},
      {"Alice", "%41lice"},
      {"ALICE", "%41%4C%49%43%45"},
      // Device names, alone or before a dot, whatever the case.
      {"con", "%63on"},
      {"CON", "%43%4F%4E"},
      {"nul", "%6Eul"},
      {"aux.json", "%61ux.json"},
      {"prn.", "%70rn."},
      {"com1", "%63om1"},
      {"lpt9.txt", "%6Cpt9.txt"},
      {"com0", "%63om0"},
      // Not device names.
      {"console", "console"},
      {"com10", "com10"},
      {"com", "com"},
      {"xcon", "xcon"},
      {"con_", "con_"},
      {"con ", "con%20"},
      {"con:", "con%3A"},
      // Escaped already under every rule.
      {"a<b>c:d\"e/f\\g|h?i*j", "a%3Cb%3Ec%3Ad%22e%2Ff%5Cg%7Ch%3Fi%2Aj"},
      {"tab\there", "tab%09here"},
      {"trailing ", "trailing%20"},
      {"trailing.", "trailing."},  // the file, trailing..json, ends in .json
      {"é", "%C3%A9"},
      {"⟳", "%E2%9F%B3"},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    EXPECT_EQ(owner_file_stem(c.owner, windows), c.stem);
    EXPECT_TRUE(seen.insert(c.stem).second);  // two owners never share a file
  }
  // Owners that differ only in case get files that differ in more than case.
  std::set<std::string> folded;
  for (const std::string owner : {"bob", "Bob", "BOB", "bOb"}) {
    std::string stem = owner_file_stem(owner, windows);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold.
    for (char& ch : stem) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(folded.insert(stem).second) << owner;
  }
  // A device name kept at the front of a long name's cut is escaped too.
  const std::string long_device = "con." + std::string(300, 'a');
  const std::string stem = owner_file_stem(long_device, windows);
  EXPECT_TRUE(stem.starts_with("%63on.aaa")) << stem;
  EXPECT_LE(stem.size() + std::string_view(".json.tmp").size(), 255u);
  // The longest stem that fits stays within the limit with its escape.
  const std::string at_limit = "con." + std::string(242, 'a');
  EXPECT_LE(owner_file_stem(at_limit, windows).size() + std::string_view(".json.tmp").size(), 255u);
}

TEST(StatePath, AnOwnerNameTooLongToEscapeGetsABoundedFileThatSavesAndLoads) {
  struct Case {
    const char* name;
    std::string owner;
    std::string stem;  // empty: only its shape is checked
  };
  // A stem that would pass 246 characters becomes a prefix of at most 64, a tilde and 32 hex
  // digits. In the second case ten pairs of escapes take 60 characters and one more makes 63;
  // another would reach 66, so the prefix ends there. The next two cases are just over the limit,
  // at 247 and 83 * 3 = 249.
  const Case cases[] = {
      {"long plain", std::string(300, 'a'),
       std::string(64, 'a') + "~9835fa6bf4e20a9b9ea812506302e989"},
      // The prefix stops before an escape it would cut in two.
      {"escaped bytes", repeat("\xC3\xA9", 100),
       repeat("%C3%A9", 10) + "%C3~f42ec48e1e4b487e590e0b3d4e58437c"},
      {"one plain byte too many", std::string(247, 'a'), ""},
      {"one escape too many", std::string(83, '~'), ""},
      {"same prefix, other end", std::string(300, 'a') + "b", ""},
  };
  TempDir dir;
  std::set<std::string> stems;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stem = owner_file_stem(c.owner);
    if (!c.stem.empty()) {
      EXPECT_EQ(stem, c.stem);
    }
    EXPECT_LE(stem.size() + std::string_view(".json.tmp").size(), 255u);
    // An ordinary tilde is escaped as %7E, so a bare one appears only in shortened stems and
    // cannot clash with a fully escaped owner.
    EXPECT_NE(stem.find('~'), std::string::npos);
    // The 300-character name and the same name with a b at its end share their whole prefix, so
    // the part after the tilde must tell them apart.
    EXPECT_TRUE(stems.insert(stem).second);
    EXPECT_EQ(state_path(dir.path(), c.owner).filename(), stem + ".json");

    OwnerState state;
    // The number grows with each case, so loading a file saved for another owner would fail the
    // comparison below.
    state.acted_seq = stems.size();
    state.classify("ci_run", 60, 1);
    testing::internal::CaptureStderr();
    save(state_path(dir.path(), c.owner), state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(load(state_path(dir.path(), c.owner)), state);
  }
}

}  // namespace
}  // namespace kelto

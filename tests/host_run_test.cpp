// What a host run means on every platform; how each platform runs one is
// tested in host_run_posix_test.cpp and host_run_windows_test.cpp.
#include "platform/host_run.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

namespace kelto {
namespace {

using testing_util::ScopedEnv;

TEST(HostCliBin, HoxBinOverridesTheSearchPath) {
  {
    const ScopedEnv bin("HOX_BIN", "/opt/hox/bin/hox");
    EXPECT_EQ(HostCli::default_bin(), "/opt/hox/bin/hox");
  }
  {
    const ScopedEnv bin("HOX_BIN", std::nullopt);
    EXPECT_EQ(HostCli::default_bin(), "hox");
  }
  {
    const ScopedEnv bin("HOX_BIN", "");  // unset on Windows, empty elsewhere
    EXPECT_EQ(HostCli::default_bin(), "hox");
  }
}

TEST(HostRunErrHead, IsTheFirstLineOfStandardError) {
  struct Case {
    std::string err;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"error: daemon unreachable", "error: daemon unreachable"},
      {"error: daemon unreachable\nhint: start it\n", "error: daemon unreachable"},
      {"crlf\r\nnext\r\n", "crlf"},
      {"\nsecond", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    HostRun run;
    run.err = c.err;
    EXPECT_EQ(run.err_head(), c.want);
  }
}

TEST(KeepWithin, KeepsWhatFitsAndSaysWhenSomethingDidNot) {
  std::string kept;
  EXPECT_TRUE(keep_within(kept, "abc", 5));
  EXPECT_TRUE(keep_within(kept, "de", 5));
  EXPECT_EQ(kept, "abcde");
  EXPECT_FALSE(keep_within(kept, "f", 5));
  EXPECT_EQ(kept, "abcde");
  std::string part;
  EXPECT_FALSE(keep_within(part, "abcdef", 4));
  EXPECT_EQ(part, "abcd");
}

TEST(FinishTexts, AKilledRunKeepsWholeLinesAndBothTextsBecomeUtf8) {
  HostRun clean;
  finish_texts(clean, "a\nb", "e\xFF");
  EXPECT_EQ(clean.out, "a\nb");
  EXPECT_EQ(clean.err, "e\xEF\xBF\xBD");

  HostRun killed;
  killed.timed_out = true;
  finish_texts(killed, "frame one\nframe tw", "");
  EXPECT_EQ(killed.out, "frame one\n");
  HostRun partial;
  partial.cut = true;
  finish_texts(partial, "no line end", "");
  EXPECT_EQ(partial.out, "");
}

}  // namespace
}  // namespace kelto

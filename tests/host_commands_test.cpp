#include "main/host_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelto {
namespace {

TEST(CommandName, NamesTheHostCommandOfEachList) {
  struct Case {
    std::vector<std::string> args;
    std::string_view want;
  };
  const Case cases[] = {
      {bind_args("t0k"), "bind-shell"},
      {drive_poll_args("KELTO-0", "t0k"), "drive-poll"},
      {relay_poll_args("t0k"), "poll"},
      {digest_args("t0k"), "digest"},
      {send_args({"--active-only"}, "KELTO-0", "ada"), "send"},
      {{"api"}, "api"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(command_name(c.args), c.want);
  }
}

}  // namespace
}  // namespace kelto

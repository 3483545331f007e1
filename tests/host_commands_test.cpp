/*
 * Checks both directions of the exchange with the host program: the argument lists built for its
 * commands, and the reading of the text it prints back. The parsing tests pass in whole outputs,
 * with noise, indentation and CRLF line ends, and pin down which line counts. No host program is
 * run; the functions are compared on plain strings and lists.
 */
#include "main/host_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelto {
namespace {

using Args = std::vector<std::string>;

// Lists from the builders must give back their command word, even with flags behind it. An empty
// list gives an empty name, so there is no first element to rely on.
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

// Identity holds the owner first, then the id. Overrides apply member by member, so an owner alone
// leaves the id unset when the output has none. Only the first bound line is read: in the KELTO-4
// case the owner stays empty rather than being taken from KELTO-5's line.
TEST(ResolveIds, ReadsTheFirstBoundLineAndLetsTheCommandLineWin) {
  struct Case {
    const char* name;
    std::string out;
    Identity overrides;
    Identity want;
  };
  const Case cases[] = {
      {"bound line with newline",
       "BOUND_SHELL:KELTO-3 owner=alice status=online\n",
       {},
       {"alice", "KELTO-3"}},
      {"tunnel line ignored",
       "BOUND_SHELL:KELTO-1 owner=alice status=online\nSHELL_TUNNEL_OPEN:KELTO-1\n",
       {},
       {"alice", "KELTO-1"}},
      {"overrides win",
       "BOUND_SHELL:KELTO-1 owner=alice status=online\nSHELL_TUNNEL_OPEN:KELTO-1\n",
       {"boss", "KELTO-9"},
       {"boss", "KELTO-9"}},
      {"refusal", "BIND_SHELL_REFUSED: no instance holds this link token", {}, {}},
      {"id kept in capitals",
       "BOUND_SHELL:KELTO-0 owner=Alice status=online",
       {},
       {"Alice", "KELTO-0"}},
      {"crlf, indentation and noise before",
       "noise\r\n  BOUND_SHELL:  KELTO-2   status=online owner=bob \r\n",
       {},
       {"bob", "KELTO-2"}},
      {"later bound lines not read",
       "BOUND_SHELL:KELTO-4 status=online\nBOUND_SHELL:KELTO-5 owner=carol\n",
       {},
       {std::nullopt, "KELTO-4"}},
      {"empty bound line", "BOUND_SHELL:\n", {}, {}},
      {"empty output, owner override only", "", {"dave", std::nullopt}, {"dave", std::nullopt}},
      {"bound line not at line start", "xBOUND_SHELL:KELTO-0 owner=alice", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_ids(c.out, c.overrides), c.want);
  }
}

// Prefix and reason must stand on the same line, at its start apart from indentation, though that
// line may come anywhere in the output. Either one alone is not enough, and a bind refusal with
// the same reason is left to bind_refused.
TEST(LinkRefused, OnlyTheTwoRefusalPrefixesWithTheDeadTokenReason) {
  struct Case {
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"AUTH_REFUSED:KELTO-0: no instance holds this link token", true},
      {"DRIVE_POLL_REFUSED:KELTO-0: no instance holds this link token", true},
      {"noise\n  AUTH_REFUSED:KELTO-2: no instance holds this link token\n", true},
      {"DRIVE_EMPTY:KELTO-0 (no pending drive)\r\nDRIVE_POLL_REFUSED:KELTO-0: no instance holds "
       "this link token\r\n",
       true},
      {"", false},
      {"error: connection refused", false},
      {"AUTH_REFUSED:KELTO-0: some other reason", false},
      {"NO_SHELL:KELTO-0: no such instance for alice", false},
      {"hint: no instance holds this link token", false},
      {"BIND_SHELL_REFUSED: no instance holds this link token", false},
      {"AUTH_REFUSED:KELTO-0:\nno instance holds this link token", false},  // one line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(link_refused(c.text), c.want);
  }
}

TEST(BindRefused, RecognisesTheBindRefusalLine) {
  EXPECT_TRUE(bind_refused("BIND_SHELL_REFUSED: no instance holds this link token"));
  // Unlike link_refused, any reason will do here; the prefix decides.
  EXPECT_TRUE(bind_refused("x\n  BIND_SHELL_REFUSED: anything\n"));
  EXPECT_FALSE(bind_refused("BOUND_SHELL:KELTO-0 owner=alice status=online"));
  EXPECT_FALSE(bind_refused(""));
}

// Flags come right after the command word and the recipient stands last.
TEST(SendArgs, CarriesFlagsIdAndOwnerInOrder) {
  EXPECT_EQ(send_args({}, "KELTO-0", "alice"), (Args{"send", "--from", "KELTO-0", "alice"}));
  EXPECT_EQ(send_args(ping_flags(), "KELTO-0", "alice"),
            (Args{"send", "--idle-only", "--ephemeral", "--from", "KELTO-0", "alice"}));
  EXPECT_EQ(send_args(answer_flags(), "KELTO-0", "alice"),
            (Args{"send", "--active-only", "--from", "KELTO-0", "alice"}));
  // Without an id, --from goes together with its value; left alone it would stand directly before
  // "alice" and could take that as the sender.
  EXPECT_EQ(send_args(answer_flags(), std::nullopt, "alice"),
            (Args{"send", "--active-only", "alice"}));
}

}  // namespace
}  // namespace kelto

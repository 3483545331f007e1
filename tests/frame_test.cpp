/*
 * Checks how a line of link text becomes a typed event or command, from the lowest layer up:
 * cutting a frame into head and body, finding and unescaping attributes, checking the stamp in
 * front, and decoding the owner's verbs. Activity frames are decoded bare, while io, boundary and
 * shell-command frames are decoded only behind a stamp made with the gate's token. The tables
 * compare whole values, so a wrong field fails as surely as a wrong refusal. Relayed cases share
 * one gate that lives as long as the program; tests that count its checks or vary the token build
 * their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "frame/grammar.hpp"
#include "frame/stamp.hpp"
#include "frame/verbs.hpp"
#include "relayed_util.hpp"
#include "stamp_util.hpp"

namespace kelto {
namespace {

using testing_util::parse_boundary;
using testing_util::parse_command;
using testing_util::parse_io;
using testing_util::stamp_hex;
using testing_util::stamped;
using testing_util::to_hex;
using testing_util::TOKEN;

// Checking a stamp updates the gate's HMAC state, so the gate is no const.
StampGate gate(TOKEN);

// This frame and the two below carry no stamp of their own: a test puts one in front with
// stamped(), or passes the frame bare to see it refused. The body `{}` is the argument text that
// the verb decoder gets.
constexpr std::string_view PAUSE_FRAME =
    R"(<EVENT type="shell_command" from="alice" op="pause">{}</EVENT>)";
// Sets both optional attributes, so a full decode gives seq 418 and truncated true; frames in the
// tables that leave them out give no seq and false.
constexpr std::string_view IO_FRAME =
    R"(<EVENT type="io" from="alice" kind="AGENT_OUTPUT" seq="418" truncated="1">work is done !!done!!</EVENT>)";
// The seq is there to be ignored: the decoded BoundaryFrame is compared by its kind alone.
constexpr std::string_view BOUNDARY_FRAME =
    R"(<EVENT type="boundary" from="alice" kind="clear" seq="419"></EVENT>)";

// ---- grammar and unescaping ----

TEST(SplitFrame, TakesHeadUpToFirstGreaterThanAndBodyBeforeClose) {
  // No value in want means the text is no frame at all, which differs from a frame whose head and
  // body are both empty.
  struct Case {
    std::string_view text;
    std::optional<FrameParts> want;
  };
  // The head keeps its leading space, which the attribute lookup relies on. The body ends at the
  // last close tag, so `x</EVENT></EVENT>` gives the body `x</EVENT>`. White space around the
  // frame is dropped, but other text before or after it refuses the frame. `<EVENT-PART` begins
  // with the same letters as `<EVENT`, so matching that prefix alone would take a chunk for a
  // frame with the head `-PART seq="1/2"`.
  const Case cases[] = {
      {R"(<EVENT type="io">hi</EVENT>)", FrameParts{R"( type="io")", "hi"}},
      {"  <EVENT a=\"1\"></EVENT>\r\n", FrameParts{R"( a="1")", ""}},
      {"<EVENT></EVENT>", FrameParts{"", ""}},
      // A raw `>` ends the head, even inside a quoted value.
      {R"(<EVENT a="x>y">b</EVENT>)", FrameParts{R"( a="x)", R"(y">b)"}},
      {R"(<EVENT a="1">x</EVENT></EVENT>)", FrameParts{R"( a="1")", "x</EVENT>"}},
      {R"(<EVENT-PART seq="1/2" id="a">x</EVENT-PART>)", std::nullopt},
      {R"(<EVENT-PART seq="1/2">x</EVENT>)", std::nullopt},
      {R"(<event type="io">hi</event>)", std::nullopt},
      {R"(<EVENT type="io">hi</EVENT> trailing)", std::nullopt},
      {R"(<EVENT type="io" hi</EVENT)", std::nullopt},
      {R"(x <EVENT type="io">hi</EVENT>)", std::nullopt},
      {"<EVENT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_frame(c.text), c.want);
  }
}

// The lookup searches the head for a space, the name, and `="`, then takes everything up to the
// next quote and unescapes it. The space is what keeps `type` from matching inside `sensory-type`
// or `subtype`. A tab does not stand in for it.
TEST(FrameAttr, FindsOnlyTheExactSpaceNameEqualsQuoteForm) {
  struct Case {
    std::string_view head;
    std::string_view name;
    std::optional<std::string> want;
  };
  // An attribute that is there but empty gives an empty string, and a missing one gives no value.
  // A value whose closing quote is missing counts as missing too. When a name occurs twice the
  // first one wins. With two spaces in front the second one serves as the required space, while a
  // tab between space and name breaks the match.
  const Case cases[] = {
      {R"( type="io" kind="MSG_IN")", "kind", "MSG_IN"},
      {R"( sensory-type="x" kind="k")", "type", std::nullopt},
      {R"( sensory-type="x" type="io")", "type", "io"},
      {R"( subtype="x")", "type", std::nullopt},
      {R"( type="a" type="b")", "type", "a"},
      {" \ttype=\"io\"", "type", std::nullopt},
      {"\ttype=\"io\"", "type", std::nullopt},
      {R"( type = "io")", "type", std::nullopt},
      {R"( type='io')", "type", std::nullopt},
      {R"(type="io")", "type", std::nullopt},
      {R"( type="io)", "type", std::nullopt},
      {R"( type="")", "type", ""},
      {R"( kind="a&amp;lt;b&quot;c&gt;")", "kind", R"(a&lt;b"c>)"},
      {R"( kind="a<br>b")", "kind", "a<br>b"},
      // Lookup is by text, not by attribute: values are not skipped.
      {R"( from=" seq="7")", "seq", "7"},
      {R"( kind="=" type="io")", "type", "io"},
      {R"(  type="io")", "type", "io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.head) + " / " + std::string(c.name));
    EXPECT_EQ(frame_attr(c.head, c.name), c.want);
  }
}

TEST(Unescape, ReplacesEntitiesInOrderWithAmpLastAndBreaksFirstInBodies) {
  // Attributes and bodies share the entity rules and differ in one thing: only a body turns `<br>`
  // into a line feed.
  struct Case {
    std::string_view text;
    std::string_view attr;
    std::string_view body;
  };
  // Order matters twice. Were `&amp;` replaced first, `&amp;lt;` would become `&lt;` and then `<`,
  // losing text that was escaped on purpose. Were breaks replaced after the entities, a body's
  // `&lt;br&gt;` would become `<br>` and then a line feed, though the sender meant the four
  // characters. Only the exact lower-case `<br>` is a break, and an entity without its semicolon
  // stays as it is.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"&lt;&gt;&quot;&amp;", R"(<>"&)", R"(<>"&)"},
      {"&amp;lt;", "&lt;", "&lt;"},
      {"&amp;amp;", "&amp;", "&amp;"},
      {"&amp;quot;x&amp;gt;", "&quot;x&gt;", "&quot;x&gt;"},
      {"a<br>b", "a<br>b", "a\nb"},
      {"&lt;br&gt;", "<br>", "<br>"},
      {"<br><br>", "<br><br>", "\n\n"},
      {"<BR> <br/>", "<BR> <br/>", "<BR> <br/>"},
      {"&lt &amp &unknown; &", "&lt &amp &unknown; &", "&lt &amp &unknown; &"},
      {"&&lt;;", "&<;", "&<;"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unescape_attr(c.text), c.attr);
    EXPECT_EQ(unescape_body(c.text), c.body);
  }
}

// ---- decoders ----

TEST(ParseActivity, AcceptsOnlyWellFormedActivityFrames) {
  // Lines are passed as they arrive, without a stamp, since parse_activity takes no gate.
  struct Case {
    std::string line;
    std::optional<ActivityEdge> want;
  };
  // The first field of ActivityEdge is true for idle and false for busy; another state, or one in
  // capitals, refuses the frame. The since value must be a whole unsigned 64-bit number:
  // 18446744073709551615 (2^64 - 1) is taken and one more is refused, not wrapped. One leading
  // plus sign is allowed, but spaces are not, unlike the seq of an io frame. The body, the order
  // of attributes and a missing `from` make no difference.
  const Case cases[] = {
      {R"(<EVENT type="activity" from="alice" state="idle" since="1753372800123"></EVENT>)",
       ActivityEdge{true, 1753372800123}},
      {R"(<EVENT type="activity" from="alice" state="busy" since="42"></EVENT>)",
       ActivityEdge{false, 42}},
      {R"(<EVENT type="activity" from="alice" state="busy" since="1784979822108"></EVENT>)",
       ActivityEdge{false, 1784979822108}},
      {R"(<EVENT type="activity" from="alice" state="busy" since="1784980375327"></EVENT>)",
       ActivityEdge{false, 1784980375327}},
      {R"(<EVENT type="activity" state="busy" since="5"></EVENT>)", ActivityEdge{false, 5}},
      {R"(<EVENT since="0" state="idle" type="activity">ignored body</EVENT>)",
       ActivityEdge{true, 0}},
      {R"(<EVENT type="activity" state="idle" since="+7"></EVENT>)", ActivityEdge{true, 7}},
      {R"(<EVENT type="activity" state="idle" since="18446744073709551615"></EVENT>)",
       ActivityEdge{true, 18446744073709551615u}},
      {R"(<EVENT type="activity" state="idle" since="18446744073709551616"></EVENT>)",
       std::nullopt},
      {R"(<EVENT type="activity" state="idle" since=" 5"></EVENT>)", std::nullopt},
      {R"(<EVENT type="activity" state="idle" since="5 "></EVENT>)", std::nullopt},
      {R"(<EVENT type="activity" state="idle" since="-1"></EVENT>)", std::nullopt},
      {R"(<EVENT type="activity" state="idle" since="+"></EVENT>)", std::nullopt},
      {R"(<EVENT type="activity" state="idle" since="++5"></EVENT>)", std::nullopt},
      {R"(<EVENT type="activity" state="idle" since=""></EVENT>)", std::nullopt},
      {R"(<EVENT type="activity" state="idle" since="x"></EVENT>)", std::nullopt},
      {R"(<EVENT type="activity" state="idle"></EVENT>)", std::nullopt},
      {R"(<EVENT type="activity" state="gone" since="5"></EVENT>)", std::nullopt},
      {R"(<EVENT type="activity" state="IDLE" since="5"></EVENT>)", std::nullopt},
      {R"(<EVENT type="activity" state="" since="5"></EVENT>)", std::nullopt},
      {R"(<EVENT type="activity" since="5"></EVENT>)", std::nullopt},
      {R"(<EVENT type="drive" state="idle" since="5"></EVENT>)", std::nullopt},
      {R"(<EVENT state="idle" since="5"></EVENT>)", std::nullopt},
      {R"(<EVENT-PART seq="1/2" id="a">x</EVENT-PART>)", std::nullopt},
      {"ACTIVITY_DELIVERED:KELTO-0 owner=alice", std::nullopt},
      {"DRIVE_EMPTY:KELTO-0 (no pending drive)", std::nullopt},
      {"BOUND_SHELL:KELTO-0 owner=alice status=online", std::nullopt},
      {"", std::nullopt},
      // Activity frames are never stamped: a stamp in front makes no activity.
      {stamped(R"(<EVENT type="activity" from="alice" state="idle" since="5"></EVENT>)"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Compares the optional as a whole, so an edge with the wrong time and a frame wrongly taken
    // or refused both fail here.
    EXPECT_EQ(parse_activity(c.line), c.want);
  }
}

// The type and a kind decide whether there is an io frame at all. A seq that cannot be read costs
// only the seq, so the text of such a frame still gets through.
TEST(ParseIo, DecodesStampedIoFramesWithTrimmedSeq) {
  struct Case {
    std::string frame;
    std::optional<IoFrame> want;
  };
  // The truncated flag is set by exactly `1`; `0`, `true` and ` 1` leave it false. Values run to
  // the next quote wherever that is: in `kind=" truncated="1"` the kind is ` truncated=`, and the
  // search for truncated still finds its `1` in the same text. In `seq="x seq="5"` the first value
  // is `x seq=`, no number, and the later 5 is not tried. Numeric entities such as `&#55;` are not
  // unescaped, so they are no digits either.
  const Case cases[] = {
      {std::string(IO_FRAME), IoFrame{"AGENT_OUTPUT", 418, true, "work is done !!done!!"}},
      {R"(<EVENT type="io" from="alice" kind="MSG_IN">hi</EVENT>)",
       IoFrame{"MSG_IN", std::nullopt, false, "hi"}},
      {R"(<EVENT type="io" kind="K" seq=" 7 ">b</EVENT>)", IoFrame{"K", 7, false, "b"}},
      {R"(<EVENT type="io" kind="K" seq="+7">b</EVENT>)", IoFrame{"K", 7, false, "b"}},
      {R"(<EVENT type="io" kind="K" seq="0">b</EVENT>)", IoFrame{"K", 0, false, "b"}},
      {R"(<EVENT type="io" kind="K" seq="7a">b</EVENT>)", IoFrame{"K", std::nullopt, false, "b"}},
      {R"(<EVENT type="io" kind="K" seq="">b</EVENT>)", IoFrame{"K", std::nullopt, false, "b"}},
      {R"(<EVENT type="io" kind="K" seq="-7">b</EVENT>)", IoFrame{"K", std::nullopt, false, "b"}},
      {R"(<EVENT type="io" kind="K" seq="99999999999999999999">b</EVENT>)",
       IoFrame{"K", std::nullopt, false, "b"}},
      {R"(<EVENT type="io" kind="K" truncated="0">b</EVENT>)",
       IoFrame{"K", std::nullopt, false, "b"}},
      {R"(<EVENT type="io" kind="K" truncated="true">b</EVENT>)",
       IoFrame{"K", std::nullopt, false, "b"}},
      {R"(<EVENT type="io" kind="K" truncated=" 1">b</EVENT>)",
       IoFrame{"K", std::nullopt, false, "b"}},
      {R"(<EVENT type="io" kind="">b</EVENT>)", IoFrame{"", std::nullopt, false, "b"}},
      {R"(<EVENT type="io" kind="A&amp;B">x&lt;br&gt;y<br>z &quot;q&quot;</EVENT>)",
       IoFrame{"A&B", std::nullopt, false, "x<br>y\nz \"q\""}},
      // Odd heads: each attribute is the first ` name="` anywhere in the head.
      {R"(<EVENT type="io" from="x kind="y" kind="K">b</EVENT>)",
       IoFrame{"y", std::nullopt, false, "b"}},
      {R"(<EVENT from=" type="io" kind="K">b</EVENT>)", IoFrame{"K", std::nullopt, false, "b"}},
      {R"(<EVENT type="io" kind=" truncated="1">b</EVENT>)",
       IoFrame{" truncated=", std::nullopt, true, "b"}},
      {R"(<EVENT type="io" kind="K" from=" seq="7" seq="8">b</EVENT>)",
       IoFrame{"K", 7, false, "b"}},
      {R"(<EVENT type="io" kind="K" seq="x seq="5">b</EVENT>)",
       IoFrame{"K", std::nullopt, false, "b"}},
      {R"(<EVENT kind="K" type="io" type="boundary" kind="L">b</EVENT>)",
       IoFrame{"K", std::nullopt, false, "b"}},
      {R"(<EVENT  type="io"  subkind="S" kind ="X" kind="K"  seq="3">b</EVENT>)",
       IoFrame{"K", 3, false, "b"}},
      {R"(<EVENT type="io" kind="K" seq="&#55;" truncated="&#49;">b</EVENT>)",
       IoFrame{"K", std::nullopt, false, "b"}},
      {R"(<EVENT type="boundary" from=" type="io" kind="K">b</EVENT>)", std::nullopt},
      {"<EVENT\ttype=\"io\" kind=\"K\">b</EVENT>", std::nullopt},
      {R"(<EVENT type="io"kind="K">b</EVENT>)", std::nullopt},
      {R"(<EVENT type="io" kind="K></EVENT>)", std::nullopt},
      {R"(<EVENT type="io" from="alice">no kind</EVENT>)", std::nullopt},
      {R"(<EVENT type="sensory" from="KELTO-0" kind="AGENT_OUTPUT" sensory-type="x">!!done!!</EVENT>)",
       std::nullopt},
      {R"(<EVENT sensory-type="io" kind="AGENT_OUTPUT">!!done!!</EVENT>)", std::nullopt},
      {std::string(BOUNDARY_FRAME), std::nullopt},
      {std::string(PAUSE_FRAME), std::nullopt},
      {R"(<EVENT type="activity" state="idle" since="5"></EVENT>)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    // Each frame is stamped under the gate's own token, so a missing result here comes from the
    // frame's text and not from its stamp.
    EXPECT_EQ(parse_io(stamped(c.frame), gate), c.want);
  }
}

// The decoder does not check the kind against a list, so a caller must be ready for kinds it does
// not know.
TEST(ParseBoundary, DecodesAnyKindOfStampedBoundaryFrame) {
  struct Case {
    std::string_view frame;
    std::optional<BoundaryFrame> want;
  };
  // A kind must be present but may be empty, and it is unescaped like other attributes. A seq that
  // is no number and a body are both passed over. Stamped frames of another type give no value, so
  // a caller can try the decoders on the same line.
  const Case cases[] = {
      {BOUNDARY_FRAME, BoundaryFrame{"clear"}},
      {R"(<EVENT type="boundary" from="alice" kind="boot"></EVENT>)", BoundaryFrame{"boot"}},
      {R"(<EVENT type="boundary" from="alice" kind="compact" seq="x">body</EVENT>)",
       BoundaryFrame{"compact"}},
      {R"(<EVENT type="boundary" from="alice" kind="hibernate"></EVENT>)",
       BoundaryFrame{"hibernate"}},
      {R"(<EVENT type="boundary" kind=""></EVENT>)", BoundaryFrame{""}},
      {R"(<EVENT type="boundary" kind="a&quot;b"></EVENT>)", BoundaryFrame{"a\"b"}},
      {R"(<EVENT type="boundary" from="alice"></EVENT>)", std::nullopt},
      {IO_FRAME, std::nullopt},
      {PAUSE_FRAME, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(parse_boundary(stamped(c.frame), gate), c.want);
  }
}

// A boundary whose stamp is missing or foreign is told apart from other refused lines, which all
// come back as None. The type read there serves only to name the refusal; the frame is not
// accepted by it.
TEST(OpenRelayed, ReadsTheTypeOnlyBehindAValidStamp) {
  struct Case {
    std::string name;
    std::string line;
    RelayedType want;
  };
  // Other means the stamp held and a type was read, but not one of the relayed ones; the match is
  // by case, so `IO` lands there. None covers both a line whose stamp failed and a stamped one
  // without a readable type. In the last case the first ` type="` is the activity's own, so the
  // boundary quoted later in the head does not make it a RefusedBoundary.
  const Case cases[] = {
      {"io", stamped(IO_FRAME), RelayedType::Io},
      {"boundary", stamped(BOUNDARY_FRAME), RelayedType::Boundary},
      {"boundary without a kind", stamped(R"(<EVENT type="boundary"></EVENT>)"),
       RelayedType::Boundary},
      {"shell command", stamped(PAUSE_FRAME), RelayedType::ShellCommand},
      {"stamped activity", stamped(R"(<EVENT type="activity" state="idle" since="5"></EVENT>)"),
       RelayedType::Other},
      {"shell text", stamped(R"(<EVENT type="shell_text" from="d">hi</EVENT>)"),
       RelayedType::Other},
      {"type in capitals", stamped(R"(<EVENT type="IO" kind="K">x</EVENT>)"), RelayedType::Other},
      {"only a longer attribute name", stamped(R"(<EVENT sensory-type="io" kind="K">x</EVENT>)"),
       RelayedType::None},
      {"no type", stamped(R"(<EVENT kind="K">x</EVENT>)"), RelayedType::None},
      {"chunk", stamped(R"(<EVENT-PART seq="1/2" id="a">x</EVENT-PART>)"), RelayedType::None},
      {"no frame", stamped("garbage text"), RelayedType::None},
      {"foreign stamp", stamped(IO_FRAME, "1123456789abcdef0123456789abcdef"), RelayedType::None},
      {"no stamp", std::string(IO_FRAME), RelayedType::None},
      {"boundary under a foreign stamp",
       stamped(BOUNDARY_FRAME, "1123456789abcdef0123456789abcdef"), RelayedType::RefusedBoundary},
      {"boundary without a stamp", std::string(BOUNDARY_FRAME), RelayedType::RefusedBoundary},
      {"activity quoting a boundary",
       R"(<EVENT type="activity" state="idle" since="5" note=" type="boundary""></EVENT>)",
       RelayedType::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open_relayed(c.line, gate).type, c.want);
  }
}

// ---- link stamps ----

TEST(StampKey, IsSha256OfTheTokenText) {
  // The key comes from the token's characters as written, not from the bytes its digits might
  // spell in hex.
  const StampKey key = *stamp_key(TOKEN);
  EXPECT_EQ(to_hex(key.data(), key.size()),
            "3eb1bd439947eb762998e566ccc2e099c791118b2f40579cc4f7da2b5061b7f9");
  // The digest of `abc` is the well-known SHA-256 example, so this half checks the hash without
  // depending on the test token.
  const StampKey abc = *stamp_key("abc");
  EXPECT_EQ(to_hex(abc.data(), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Gives a line that differs in its first character and still begins with a hex digit, so the
// refusal has to come from comparing the tag and not from its shape. The line must not be empty.
std::string change_first_digit(std::string line) {
  line[0] = line[0] == 'a' ? 'b' : 'a';
  return line;
}

// Raises only the letters a to f, enough for a hex tag; anything else stays as it is.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A frame opens only if the tag fits both its exact text and the token. The result is the frame
// without its stamp, compared by content.
TEST(OpenStamped, OpensOnlyFramesStampedUnderTheToken) {
  const std::string frame(PAUSE_FRAME);
  const std::string tag = stamp_hex(frame, TOKEN);
  // These two frames differ only in their minutes. Putting the tag of the first before the second
  // shows that a tag for 5 minutes cannot carry 120.
  const std::string delay5 =
      R"(<EVENT type="shell_command" from="alice" op="delay">{&quot;minutes&quot;:5}</EVENT>)";
  const std::string delay120 =
      R"(<EVENT type="shell_command" from="alice" op="delay">{&quot;minutes&quot;:120}</EVENT>)";
  struct Case {
    std::string name;
    std::string line;
    std::optional<std::string_view> want;
  };
  // Exactly one space parts tag and frame, and a tab does not do. Spaces before the tag and white
  // space at the line's end are dropped before the check, so a carriage return does no harm. The
  // tag must have its full length: cuts to an even and an odd number of digits are refused, and so
  // is the tag written twice. For the changed character, the close tag takes the last 8, so
  // position size - 10 is the `{` of the body `{}`, which becomes `x}`.
  const Case cases[] = {
      {"valid", tag + " " + frame, frame},
      {"upper-case digits", upper(tag) + " " + frame, frame},
      {"trailing carriage return and spaces", tag + " " + frame + " \r\n", frame},
      {"leading spaces before the stamp", "  " + tag + " " + frame, frame},
      {"shorter token", stamped(frame, "0123456789abcdef"), std::nullopt},
      {"longer token", stamped(frame, "0123456789abcdef0123456789abcdef0"), std::nullopt},
      {"same-length token", stamped(frame, "1123456789abcdef0123456789abcdef"), std::nullopt},
      {"first digit changed", change_first_digit(tag) + " " + frame, std::nullopt},
      {"cut to 30 digits", tag.substr(0, 30) + " " + frame, std::nullopt},
      {"cut to 31 digits", tag.substr(0, 31) + " " + frame, std::nullopt},
      {"tag twice", tag + tag + " " + frame, std::nullopt},
      {"not hex", "nothexdigits " + frame, std::nullopt},
      {"deadbeef", "deadbeef " + frame, std::nullopt},
      {"no stamp", frame, std::nullopt},
      {"body changed", stamp_hex(delay5, TOKEN) + " " + delay120, std::nullopt},
      {"op changed", stamp_hex(delay5, TOKEN) + " " + frame, std::nullopt},
      {"one body character changed",
       tag + " " + frame.substr(0, frame.size() - 10) + "x" + frame.substr(frame.size() - 9),
       std::nullopt},
      {"tab instead of space", tag + "\t" + frame, std::nullopt},
      {"empty", "", std::nullopt},
      {"garbage", "garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gate.open_stamped(c.line), c.want);
  }
}

// Only the single space after the tag is a separator. The two further spaces were part of the text
// when the tag was made, so trimming them before the check would refuse a valid line. The frame
// still decodes afterwards because the grammar allows spaces in front of it.
TEST(OpenStamped, KeepsFurtherLeadingSpacesThatTheTagCovers) {
  const std::string frame = std::string("  ") + std::string(IO_FRAME);
  const std::string line = stamp_hex(frame, TOKEN) + " " + frame;
  EXPECT_EQ(gate.open_stamped(line), std::optional<std::string_view>(frame));
  EXPECT_EQ(parse_io(line, gate), (IoFrame{"AGENT_OUTPUT", 418, true, "work is done !!done!!"}));
}

TEST(StampGate, CountsOneMacPerRelayedDecodeAndNoneForAnUnshapedStamp) {
  // Has a gate of its own because the shared one also counts the checks made by the other tests.
  StampGate own(TOKEN);
  const std::string line = stamped(IO_FRAME);
  EXPECT_TRUE(parse_io(line, own));
  EXPECT_FALSE(parse_boundary(line, own));
  EXPECT_FALSE(parse_command(line, own));
  EXPECT_FALSE(parse_command(stamped(PAUSE_FRAME, "0123456789"), own));
  // Three decodes of the same line cost three checks, as nothing is remembered between them, and
  // the command stamped under another token costs a fourth although it is refused.
  EXPECT_EQ(own.verifications(), 4u);
  // A tag of the wrong length, or none at all, is turned away by its shape before any HMAC work,
  // so the count stays at 4.
  EXPECT_FALSE(own.open_stamped("deadbeef " + std::string(PAUSE_FRAME)));
  EXPECT_FALSE(own.open_stamped(PAUSE_FRAME));
  EXPECT_EQ(own.verifications(), 4u);
}

// Opening the line twice shows that a check leaves the gate's HMAC state ready for the next one;
// state carried over from the first would refuse the second.
TEST(OpenStamped, WorksUnderAnyTokenLengthAndOpensTheSameLineTwice) {
  for (const std::string_view token :
       {std::string_view("0123456789"), std::string_view(TOKEN), std::string_view("")}) {
    SCOPED_TRACE(token);
    StampGate own(token);
    // Picks a token that differs from the round's own: for TOKEN it takes the short one, otherwise
    // TOKEN. With a fixed choice, one round would give both gates the same token and the refusal
    // below would fail.
    StampGate other(token == TOKEN ? std::string_view("0123456789") : std::string_view(TOKEN));
    const std::string line = stamped(PAUSE_FRAME, token);
    EXPECT_EQ(own.open_stamped(line), std::optional<std::string_view>(PAUSE_FRAME));
    EXPECT_EQ(own.open_stamped(line), std::optional<std::string_view>(PAUSE_FRAME));
    EXPECT_EQ(other.open_stamped(line), std::nullopt);
  }
}

// ---- shell-command verbs ----

constexpr std::string_view CLASS_REASON =
    "needs a checkpoint designator and a class name, e.g. `classify abc234-2 ci_run`";
// The reasons are spelled out in full here, so a change of wording in the decoder has to be made
// in these tests as well.
constexpr std::string_view MINUTES_REASON = "needs whole minutes, e.g. `delay 30`";
constexpr std::string_view RETIRE_REASON =
    "needs one or more class names, e.g. `retire \"ci_run peer_wait\"`";
// Given for extend whatever its arguments are, even minutes that delay would accept.
constexpr std::string_view EXTEND_REASON =
    "extend was retired in 0.5.0 — wait now extends the live stretch";

// Builds the expected refusal as a ShellCommand, the type decode_verb returns, so the two compare
// directly. It copies both texts, so the views passed in need not outlive the call.
ShellCommand rejected(std::string_view op, std::string_view reason) {
  return Reject{std::string(op), std::string(reason)};
}

// Each verb reads its arguments in its own way. Delay takes minutes as a whole JSON number or as
// text, which may have spaces around it and a plus sign. Notations with a fraction or an exponent
// are refused even where they equal a whole number, as `30.0` and `3e1` do.
TEST(DecodeVerb, DecodesEachVerbAndRefusesWithExactReasons) {
  struct Case {
    std::string_view verb;
    // The arguments are JSON text, already unescaped from the frame. Pause and status do not look
    // at them, so even `x`, which is no JSON, is fine there.
    std::string_view args;
    ShellCommand want;
  };
  // Minutes must fit 32 unsigned bits: 4294967295 is taken and 4294967296 refused, as number and
  // as text, and no smaller limit is applied here. A designator is split at its last hyphen, so
  // `a-b-3` gives the id `a-b` and sub 3; a plus sign is not allowed in the sub. Retire splits at
  // white space and keeps order, duplicates and even invalid names, so ` b\ta  b\n` gives b, a, b.
  // Verbs are matched exactly, hence `Pause` and `pause ` are unknown.
  const Case cases[] = {
      {"pause", "{}", Control{Pause{}}},
      {"pause", "x", Control{Pause{}}},
      {"pause", R"({"minutes":5})", Control{Pause{}}},
      {"status", "{}", Status{}},
      {"status", "", Status{}},
      {"delay", R"({"minutes":30})", Control{Delay{30}}},
      {"delay", R"({"minutes":"15"})", Control{Delay{15}}},
      {"delay", R"({"minutes":" +15 "})", Control{Delay{15}}},
      {"delay", R"({"minutes":9999})", Control{Delay{9999}}},
      {"delay", R"({"minutes":0})", Control{Delay{0}}},
      {"delay", R"({"minutes":4294967295})", Control{Delay{4294967295u}}},
      {"delay", R"({"minutes":"4294967295"})", Control{Delay{4294967295u}}},
      {"delay", R"({"minutes":4294967296})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":"4294967296"})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":18446744073709551616})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":-5})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":2.5})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":30.0})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":3e1})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":"30.0"})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":"-5"})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":"soon"})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":""})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":true})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":null})", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":[30]})", rejected("delay", MINUTES_REASON)},
      {"delay", R"([{"minutes":30}])", rejected("delay", MINUTES_REASON)},
      {"delay", R"({"minutes":30} trailing)", rejected("delay", MINUTES_REASON)},
      {"delay", "{}", rejected("delay", MINUTES_REASON)},
      {"delay", "x", rejected("delay", MINUTES_REASON)},
      {"classify", R"({"id":"abc234-2","name":"ci_run"})", Classify{"abc234", 2, "ci_run"}},
      {"classify", R"({"id":" a-b-3 ","name":" ci_run\n"})", Classify{"a-b", 3, "ci_run"}},
      {"classify", R"({"id":"k7ucj7-1 ci_run"})", rejected("classify", CLASS_REASON)},
      {"classify", R"({"name":"ci_run"})", rejected("classify", CLASS_REASON)},
      {"classify", R"({"id":"  ","name":"ci_run"})", rejected("classify", CLASS_REASON)},
      {"classify", R"({"id":"abc234-2","name":5})", rejected("classify", CLASS_REASON)},
      {"classify", R"({"id":"abc"})", rejected("classify", CLASS_REASON)},
      {"classify", "x", rejected("classify", CLASS_REASON)},
      {"classify", R"({"id":"abc234-2","name":"Bad-Name"})",
       rejected("classify", "`Bad-Name` is not a class name — snake_case [a-z0-9_], ≤32 chars")},
      // The name is judged before the designator.
      {"classify", R"({"id":"abc234","name":"UPPER"})",
       rejected("classify", "`UPPER` is not a class name — snake_case [a-z0-9_], ≤32 chars")},
      {"classify", R"({"id":" abc234 ","name":"ci_run"})",
       rejected(
           "classify",
           "`abc234` is not a checkpoint designator — the form is `<id>-<sub>`, e.g. `abc234-2`")},
      {"classify", R"({"id":"abc234-+2","name":"ci_run"})",
       rejected("classify",
                "`abc234-+2` is not a checkpoint designator — the form is `<id>-<sub>`, e.g. "
                "`abc234-2`")},
      {"retire", R"({"names":"ci_run peer_wait"})", Retire{{"ci_run", "peer_wait"}}},
      {"retire", R"({"names":"ci_run"})", Retire{{"ci_run"}}},
      {"retire", R"({"names":" b\ta  b\n"})", Retire{{"b", "a", "b"}}},
      {"retire", R"({"names":"Not-Valid"})", Retire{{"Not-Valid"}}},
      {"retire", R"({"names":"  "})", rejected("retire", RETIRE_REASON)},
      {"retire", R"({"names":["ci_run"]})", rejected("retire", RETIRE_REASON)},
      {"retire", "{}", rejected("retire", RETIRE_REASON)},
      {"extend", R"({"minutes":45})", rejected("extend", EXTEND_REASON)},
      {"extend", R"({"minutes":"1440"})", rejected("extend", EXTEND_REASON)},
      {"extend", "{}", rejected("extend", EXTEND_REASON)},
      {"notify", "{}", rejected("notify", "unknown op")},
      {"Pause", "{}", rejected("Pause", "unknown op")},
      {"pause ", "{}", rejected("pause ", "unknown op")},
      {"", "{}", rejected("", "unknown op")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + std::string(c.args));
    EXPECT_EQ(decode_verb(c.verb, c.args), c.want);
  }
}

TEST(DecodeVerb, SurvivesDeeplyNestedArguments) {
  // A parser that calls itself once per bracket could run out of stack at 100000 levels. Valid
  // JSON of this depth must end in the ordinary refusal, since an array holds no minutes.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(decode_verb("delay", deep), rejected("delay", MINUTES_REASON));
  // The depth sits in a member that delay does not use, so the minutes after it must still be
  // read.
  const std::string nested =
      R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"minutes":7})";
  EXPECT_EQ(decode_verb("delay", nested), ShellCommand{Control{Delay{7}}});
}

TEST(RefusalText, JoinsOpAndReason) {
  EXPECT_EQ(refusal_text("notify", "unknown op"), "⟳ **kelto** refused notify: unknown op");
  EXPECT_EQ(refusal_text("delay", MINUTES_REASON),
            "⟳ **kelto** refused delay: needs whole minutes, e.g. `delay 30`");
}

// What a refusal repeats of the owner's input is cut at 64 characters, so
// that no answer outgrows the one argument it is sent in.
TEST(RefusalText, CutsWhatItRepeatsOfTheInput) {
  // Exactly 64 characters is the longest op repeated whole; the next check goes past that and gets
  // the first 64 and an ellipsis.
  const std::string op64(64, 'o');
  EXPECT_EQ(refusal_text(op64, "unknown op"), "⟳ **kelto** refused " + op64 + ": unknown op");
  EXPECT_EQ(refusal_text(std::string(140000, 'o'), "unknown op"),
            "⟳ **kelto** refused " + op64 + "…: unknown op");
  // The op is shortened only when the refusal is put into words; the Reject itself keeps all of
  // it.
  const auto reject = decode_verb(std::string(140000, 'o'), "{}");
  // Must hold before std::get below, which throws if the command is not a Reject.
  ASSERT_TRUE(std::holds_alternative<Reject>(reject));
  EXPECT_EQ(std::get<Reject>(reject).op.size(), 140000u) << "the op itself stays as received";

  const std::string long_name(100, 'N');
  // The part after the hyphen is no number, so the designator is refused and its text, cut to 64,
  // goes into the reason.
  const std::string long_id = std::string(100, 'i') + "-x";
  const std::string name64(64, 'N');
  const std::string id64(64, 'i');
  struct Case {
    std::string args;
    std::string want;
  };
  // Unlike the op, a name or designator is already cut inside the reason that decode_verb returns.
  // The second case needs the valid name `ci_run`, because a bad name would be reported first.
  const Case cases[] = {
      {R"({"id":"abc234-2","name":")" + long_name + R"("})",
       "`" + name64 + "…` is not a class name — snake_case [a-z0-9_], ≤32 chars"},
      {R"({"id":")" + long_id + R"(","name":"ci_run"})",
       "`" + id64 +
           "…` is not a checkpoint designator — the form is `<id>-<sub>`, e.g. `abc234-2`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(decode_verb("classify", c.args), rejected("classify", c.want));
  }
}

// Puts op and body in as they are, so a caller must pass them already escaped, such as `a&amp;b`
// or `{&quot;minutes&quot;:30}`. The frame comes back without a stamp.
std::string command_frame(std::string_view op, std::string_view body) {
  return R"(<EVENT type="shell_command" from="alice" op=")" + std::string(op) + R"(">)" +
         std::string(body) + "</EVENT>";
}

// Two kinds of failure are kept apart: a stamped command that makes no sense gives a Reject, which
// can be answered, while a line without a valid stamp gives no value and so no answer.
TEST(ParseCommand, AnswersOnlyAuthenticatedShellCommandFrames) {
  struct Case {
    std::string name;
    std::string line;
    std::optional<ShellCommand> want;
  };
  // Unescapes to `{"id":"abc"}`, which lacks a name. It is used three times below, and only the
  // copy stamped under the gate's token gets as far as the refusal.
  const std::string classify_abc = command_frame("classify", "{&quot;id&quot;:&quot;abc&quot;}");
  // A stamped shell command without an op gives no value instead of a Reject, as there is no op to
  // name in the refusal.
  const Case cases[] = {
      {"pause", stamped(PAUSE_FRAME), Control{Pause{}}},
      {"status", stamped(command_frame("status", "{}")), Status{}},
      {"escaped delay body", stamped(command_frame("delay", "{&quot;minutes&quot;:30}")),
       Control{Delay{30}}},
      {"escaped op", stamped(command_frame("a&amp;b", "{}")), rejected("a&b", "unknown op")},
      {"stamped classify refuses", stamped(classify_abc), rejected("classify", CLASS_REASON)},
      {"unstamped classify", classify_abc, std::nullopt},
      {"classify under another token", stamped(classify_abc, "fedcba9876543210fedcba9876543210"),
       std::nullopt},
      {"stamped frobnicate", stamped(command_frame("frobnicate", "{}")),
       rejected("frobnicate", "unknown op")},
      {"unstamped frobnicate", command_frame("frobnicate", "{}"), std::nullopt},
      {"status under another token", stamped(command_frame("status", "{}"), "x"), std::nullopt},
      {"unstamped status", command_frame("status", "{}"), std::nullopt},
      {"no op", stamped(R"(<EVENT type="shell_command" from="alice">{}</EVENT>)"), std::nullopt},
      {"shell_text", stamped(R"(<EVENT type="shell_text" from="d">hi</EVENT>)"), std::nullopt},
      {"chunk", stamped(R"(<EVENT-PART seq="1/2" id="a">x</EVENT-PART>)"), std::nullopt},
      {"io frame", stamped(IO_FRAME), std::nullopt},
      {"boundary frame", stamped(BOUNDARY_FRAME), std::nullopt},
      {"garbage", "garbage", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_command(c.line, gate), c.want);
  }
  // The reverse check: a valid stamp does not let a command pass for an io frame.
  EXPECT_EQ(parse_io(stamped(command_frame("status", "{}")), gate), std::nullopt);
}

}  // namespace
}  // namespace kelto

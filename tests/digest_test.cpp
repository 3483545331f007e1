/*
 * Pins down, with tables of inputs and exact results, how `!!...!!` codes are read out of text,
 * how quotations are blanked, how designators split, and how a JSON digest is read and searched by
 * seq. The smaller tests go in the order of the data: text to codes, JSON to Digest, then Digest
 * to a text or to codes tagged with their seq. The rest runs one large table, lookup_cases(),
 * through read_digest with text_at_seq, through lookup_seq, and through quick_lookup_seq, which
 * may decline to answer. One expected value therefore binds the three routes, and a new row has to
 * hold for each of them.
 */
#include "digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelto {
namespace {

// Steering codes are wrapped twice, Pause in Steer in AgentCode, so that an expected vector can
// hold them beside classifies.
const AgentCode PAUSE = Steer{Pause{}};
// The parameter is as wide as the largest wait the scanner table accepts, 4294967295.
AgentCode delay(std::uint32_t minutes) { return Steer{Delay{minutes}}; }
// Returns AgentCode rather than Classify, so that the nested braces of the tables can mix its
// result with PAUSE and delay().
AgentCode agent_classify(std::string id, std::uint32_t sub, std::string name) {
  return Classify{std::move(id), sub, std::move(name)};
}

// ---- the code scanner ----

TEST(ScanText, ReadsClassifiesInOrderThenTheLastSteeringCode) {
  // The text is an owning string because two rows are joined at run time around 32 and 33 letters;
  // a string_view to such a temporary would dangle once the array is built.
  struct Case {
    std::string text;
    std::vector<AgentCode> want;
  };
  // Codes pair from the left. In `!!done!!wait=5!!` the first two marks enclose `done`, which
  // leaves `wait=5` with a single mark after it and so no code. In `!! !!done!!` the first pair
  // encloses only a space, and `done` falls outside. `!!!done!!` opens at the first two marks, so
  // its body is `!done`, which matches nothing. A number too large for 32 bits drops the code
  // instead of being clamped: 4294967295 is kept and 4294967296 gives nothing. Unknown codes such
  // as `halt` and `extend` neither appear nor cancel an earlier wait.
  const Case cases[] = {
      {"waiting !!wait=30!! on a peer", {delay(30)}},
      {"!!done!!", {PAUSE}},
      {"all done !!done!!", {PAUSE}},
      {"!!halt!! !!wait=!! !!wait=x!!", {}},
      {"!!extend=90!! and !!wait=30!!", {delay(30)}},
      {"answered, but the wait goes on !!extend=15!!", {}},
      {"!!wait=5!! then later !!done!!", {PAUSE}},
      {"!!done!! then later !!wait=5!!", {delay(5)}},
      {"!!wait=5!! then !!halt!!", {delay(5)}},
      {"!!done!! then !!classify=abc234-1:ci_run!!",
       {agent_classify("abc234", 1, "ci_run"), PAUSE}},
      {"!!classify=abc234-0:ci_run!! and !!classify=xyz789-3:peer_review!! then !!wait=10!!",
       {agent_classify("abc234", 0, "ci_run"), agent_classify("xyz789", 3, "peer_review"),
        delay(10)}},
      {"!!classify=abc234-1:ci_run!! !!classify=abc234-1:ci_run!!",
       {agent_classify("abc234", 1, "ci_run"), agent_classify("abc234", 1, "ci_run")}},
      {"!!classify=abc-1:Bad-Name!! !!classify=abc-1:UPPER!! !!classify=:noid!! "
       "!!classify=abc-1:!! "
       "!!classify=abc-1!!",
       {}},
      {"!!classify=abc234:ci_run!!", {}},
      {"!!classify=abc234-2: ci_run!!", {}},
      {"!!classify=a-b-3:x:y!!", {}},
      {"!!classify=a-b-3:x!!", {agent_classify("a-b", 3, "x")}},
      {"!!classify=abc-1:" + std::string(32, 'x') + "!!",
       {agent_classify("abc", 1, std::string(32, 'x'))}},
      {"!!classify=abc-1:" + std::string(33, 'x') + "!!", {}},
      // Pairing: a closing `!!` never opens the next pair.
      {"!!done!!wait=5!!", {PAUSE}},
      {"!!wait=5!! !!", {delay(5)}},
      {"!! !!done!!", {}},
      {"!!!done!!", {}},
      {"!!done!!!", {PAUSE}},
      {"!!wait=0!!", {delay(0)}},
      {"!!wait=+5!!", {delay(5)}},
      {"!!wait=4294967295!!", {delay(4294967295u)}},
      {"!!wait=4294967296!!", {}},
      {"!!wait= 5!! !!wait=5m!! !!wait=-5!! !!wait=++5!! !!Done!! !!done !! !!wait=5 !!", {}},
      {"!!wa\nit=5!! and !!do\nne!!", {}},
      {"", {}},
      {"no codes at all", {}},
  };
  for (const auto& c : cases) {
    // The EXPECT below is one line shared by the whole table, so the trace is what tells which row
    // failed.
    SCOPED_TRACE(c.text);
    // Comparing whole vectors also catches a surplus code, a lost duplicate or a changed order.
    EXPECT_EQ(scan_text(c.text), c.want);
  }
}

// Quoted text has to be out of the way before the marks are paired; otherwise a quoted mark could
// close a pair that was opened outside the quotation.
TEST(ScanText, IgnoresCodesInQuotations) {
  struct Case {
    std::string_view text;
    std::vector<AgentCode> want;
  };
  // In "!!wait=`5!! x`!!" the seven quoted characters become spaces, so the outer marks enclose
  // `wait=` and blanks, which is no code. Double backticks are two empty quotations with plain
  // text between them, so the `done` there counts. A lone backtick hides the rest of its line
  // only, which is why the wait on the next line is read. Three backticks in the middle of a line
  // open no block: two make an empty quotation and the third hides the rest of the line. An
  // unclosed block hides what follows to the end.
  const Case cases[] = {
      {"see `!!classify=abc234-2:ci_run!!` for the form", {}},
      {"emit `!!done!!` when blocked", {}},
      {"write `!!done!!` to pause", {}},
      {"here is the code:\n```\n!!wait=5!!\n```\ndone explaining", {}},
      {"```\n!!done!!\n```", {}},
      {"  ```text\n!!done!!\n  ```\n", {}},
      {"```\n!!done!!\n```\nnow !!wait=3!!", {delay(3)}},
      {"```\n!!done!!", {}},
      {"ok `!!wait=9!!` is the form; now really !!done!!", {PAUSE}},
      {"``!!done!!``", {PAUSE}},
      {"`!!done!!\n!!wait=5!!", {delay(5)}},
      // A quoted `!!` cannot pair with one outside the quotation.
      {"!!wait=`5!! x`!!", {}},
      {"!!wait=5`!!`!!", {}},
      {"x ``` !!done!!", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan_text(c.text), c.want);
  }
}

TEST(MaskQuotations, BlanksQuotationsKeepingCharactersAndLineFeeds) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Line feeds survive even inside a fenced block, so the `z` after the fence is still on the
  // fourth line. A carriage return is blanked like another character: space, tab, three backticks
  // and a carriage return give six spaces. The row with two multi-byte characters has 8 bytes but
  // 5 characters and gives 5 spaces, so a byte offset in the masked text need not match one in the
  // original.
  const Case cases[] = {
      {"a `b` c", "a     c"},
      {"a ``b`` c", "a   b   c"},
      {"open `rest\nnext", "open      \nnext"},
      {"```sh\nx `y`\n```\nz", "     \n     \n   \nz"},
      {" \t```\r\nx\n", "      \n \n"},
      {"```", "   "},
      {"no quotes\n", "no quotes\n"},
      // One space per character, whatever its UTF-8 length.
      {"`h\xc3\xa9\xe2\x9f\xb3`", "     "},
      {"\xc3\xa9 `x`", "\xc3\xa9    "},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask_quotations(c.text), c.want);
  }
}

TEST(ScanText, GivesEveryClassifyInOrderThenTheLastSteer) {
  // The steer comes out last because it is gathered apart from the classifies. The wait stands
  // between them in the text but leaves no trace, since the later `done` replaces it, and the
  // `halt` after that changes nothing.
  EXPECT_EQ(scan_text("!!classify=a-1:x!! !!wait=2!! !!classify=b-2:y!! !!done!! !!halt!!"),
            (std::vector<AgentCode>{Classify{"a", 1, "x"}, Classify{"b", 2, "y"}, Steer{Pause{}}}));
  // An unknown code in last place does not count as the last steer; the earlier wait stands.
  EXPECT_EQ(scan_text("!!wait=2!! !!halt!!"), (std::vector<AgentCode>{Steer{Delay{2}}}));
  // Text without codes gives an empty vector, so callers have no separate "none" result to handle.
  EXPECT_EQ(scan_text("nothing"), std::vector<AgentCode>{});
}

// An id may itself contain hyphens, so only the last one can separate it from the number.
TEST(ParseDesignator, SplitsAtTheLastHyphen) {
  struct Case {
    std::string_view text;
    std::optional<Designator> want;
  };
  // `a-b-3` gives the id `a-b` and 3. In `a-2-` nothing follows the last hyphen, and the parse
  // fails instead of falling back to the hyphen before it. Leading zeros are accepted, so
  // `abc-007` and `abc-7` would name the same thing. A plus sign is refused here, although the
  // scanner takes `!!wait=+5!!`. The number has to fit in 32 bits, and the id must not be empty.
  const Case cases[] = {
      {"x7au34-2", Designator{"x7au34", 2}},
      {"abc234-0", Designator{"abc234", 0}},
      {"a-b-3", Designator{"a-b", 3}},
      {"abc-007", Designator{"abc", 7}},
      {"abc-4294967295", Designator{"abc", 4294967295u}},
      {"a b-1", Designator{"a b", 1}},
      {"abc-4294967296", std::nullopt},
      {"abc234", std::nullopt},
      {"-2", std::nullopt},
      {"abc234-", std::nullopt},
      {"abc234-x", std::nullopt},
      {"abc234-+2", std::nullopt},
      {"abc234- 2", std::nullopt},
      {"abc234-2 ", std::nullopt},
      {"a-2-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_designator(c.text), c.want);
  }
}

// ---- the digest document ----

AgentEntry committed(std::string text, std::uint64_t seq) {
  // Having a seq is what makes an entry committed; rows that want an uncommitted one spell out
  // AgentEntry with nullopt.
  return AgentEntry{std::move(text), seq};
}

// Entries of other kinds are not removed: each leaves an empty slot, so positions within a turn
// are kept.
TEST(ReadDigest, KeepsAgentEntriesAndPassesOverEveryOtherEntry) {
  const auto digest = read_digest(
      R"({"turns":[{"entries":[{"Boundary":{"kind":"clear","ts":"2026-07-24T11:57:04Z"}},)"
      R"({"Context":{"kind":"echo","body":"x","ts":"t"}},{"Agent":{"text":"hi !!done!!","seq":1,"ts":"t"}}]}]})");
  // ASSERT ends the test here if the read failed; the lines below dereference the optional.
  ASSERT_TRUE(digest);
  // Boundary and Context become the two nullopt slots ahead of the agent entry.
  EXPECT_EQ(*digest, (Digest{{Turn{{std::nullopt, std::nullopt, committed("hi !!done!!", 1)}}}}));
  // The lookup has to step over the empty slots to reach the third entry.
  EXPECT_EQ(text_at_seq(*digest, 1), "hi !!done!!");
}

// A fault inside one entry costs only that entry; the document around it stays readable.
TEST(ReadDigest, TakesMalformedAgentObjectsAsOtherEntries) {
  struct Case {
    std::string_view entry;
    std::optional<AgentEntry> want;
  };
  // A missing or null seq keeps the text as an uncommitted entry, while a seq of the wrong form (a
  // string, a negative number, 7.0, or one more than 18446744073709551615, the 64-bit maximum)
  // turns the whole entry into an empty slot. Unknown fields inside the Agent object are ignored,
  // but a second key beside `Agent` disqualifies the entry. The key is case-sensitive.
  const Case cases[] = {
      {R"({"Agent":{"text":"a","seq":7}})", committed("a", 7)},
      {R"({"Agent":{"text":"a","seq":18446744073709551615}})",
       committed("a", 18446744073709551615u)},
      {R"({"Agent":{"text":"a"}})", AgentEntry{"a", std::nullopt}},
      {R"({"Agent":{"text":"a","seq":null}})", AgentEntry{"a", std::nullopt}},
      {R"({"Agent":{"seq":7,"text":"","extra":{"deep":[1,2]}}})", committed("", 7)},
      {R"({"Agent":{"seq":7}})", std::nullopt},
      {R"({"Agent":{"text":5,"seq":7}})", std::nullopt},
      {R"({"Agent":{"text":"a","seq":"7"}})", std::nullopt},
      {R"({"Agent":{"text":"a","seq":-7}})", std::nullopt},
      {R"({"Agent":{"text":"a","seq":7.0}})", std::nullopt},
      {R"({"Agent":{"text":"a","seq":18446744073709551616}})", std::nullopt},
      {R"({"Agent":{"text":"a","seq":7},"Boundary":{}})", std::nullopt},
      {R"({"Agent":"a"})", std::nullopt},
      {R"({"agent":{"text":"a","seq":7}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["Agent"])", std::nullopt},
      {R"("Agent")", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(5)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // The entry is copied into a string because a string_view cannot be appended with + here.
    const auto digest = read_digest(R"({"turns":[{"entries":[)" + std::string(c.entry) + "]}]}");
    ASSERT_TRUE(digest);
    // A want of nullopt means a turn holding one empty slot, which differs from a turn with no
    // entries.
    EXPECT_EQ(*digest, (Digest{{Turn{{c.want}}}}));
  }
}

// Separates what may be left out from what may not be wrong: an absent key reads as empty, whereas
// a present key of the wrong type fails the whole read.
TEST(ReadDigest, IsUnreadableOnlyWhenTheShapeIsWrong) {
  struct Case {
    std::string_view text;
    std::optional<Digest> want;
  };
  // `{}` and `{"turns":[]}` both give an empty Digest, yet `{"turns":null}` is unreadable, because
  // null is a wrong type and not an absence. In the same way `[{}]` is a turn without entries,
  // while `[5]` and `[[]]` are no turns. The last row is well formed except for the byte 0xff
  // inside a text, which is not UTF-8 and fails the document.
  const Case cases[] = {
      {R"({})", Digest{}},
      {R"({"other":1})", Digest{}},
      {R"({"turns":[]})", Digest{}},
      {R"({"turns":[{}]})", Digest{{Turn{}}}},
      {R"({"turns":[{"input":null,"entries":[]}]})", Digest{{Turn{}}}},
      {R"( {"turns":[{"input":"q","entries":[{"Agent":{"text":"t","seq":2}}]}]} )",
       Digest{{Turn{{committed("t", 2)}}}}},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"turns":[]} trailing)", std::nullopt},
      {R"({"turns":[)", std::nullopt},
      {R"([])", std::nullopt},
      {R"("turns")", std::nullopt},
      {R"({"turns":{}})", std::nullopt},
      {R"({"turns":null})", std::nullopt},
      {R"({"turns":[5]})", std::nullopt},
      {R"({"turns":[[]]})", std::nullopt},
      {R"({"turns":[{"entries":{}}]})", std::nullopt},
      {R"({"turns":[{"entries":"x"}]})", std::nullopt},
      {"{\"turns\":[{\"entries\":[{\"Agent\":{\"text\":\"\xff\",\"seq\":1}}]}]}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_digest(c.text), c.want);
  }
}

TEST(ReadDigest, ReadsPastADeeplyNestedOtherEntry) {
  // 100000 arrays, one inside the other. A reader that recursed once per bracket could exhaust the
  // stack on them.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto digest = read_digest(R"({"turns":[{"entries":[{"Context":)" + deep +
                                  R"(},{"Agent":{"text":"after","seq":4}}]}]})");
  ASSERT_TRUE(digest);
  // Finding the entry that follows shows that the reader came out of the nest at the right level.
  EXPECT_EQ(text_at_seq(*digest, 4), "after");
}

// When a seq occurs twice the first in document order wins, and an entry without a seq cannot be
// found by any number.
TEST(TextAtSeq, FindsOnlyTheCommittedEntryWithThatSeq) {
  const auto digest = read_digest(
      R"({"turns":[{"entries":[{"Agent":{"text":"only entry","seq":11}}]},)"
      R"({"entries":[{"Agent":{"text":"uncommitted","seq":null}},{"Agent":{"text":"!!done!!","ts":"t"}}]},)"
      R"({"entries":[{"Agent":{"text":"an earlier turn !!done!!","seq":21}},)"
      R"({"Agent":{"text":"the cut turn, in full !!wait=30!!","seq":12}},)"
      R"({"Agent":{"text":"a later turn","seq":13}},{"Agent":{"text":"a second twelve","seq":12}}]}]})");
  ASSERT_TRUE(digest);
  EXPECT_EQ(text_at_seq(*digest, 11), "only entry");
  EXPECT_EQ(text_at_seq(*digest, 99), std::nullopt);
  // Guards against a missing or null seq being read as 0, which would return one of the two
  // uncommitted texts.
  EXPECT_EQ(text_at_seq(*digest, 0), std::nullopt);
  // Kept in a variable because the text is checked first and then scanned for its codes.
  const auto cut = text_at_seq(*digest, 12);
  EXPECT_EQ(cut, "the cut turn, in full !!wait=30!!");
  // value_or turns a failed lookup into an ordinary mismatch instead of a dereference of an empty
  // optional.
  EXPECT_EQ(scan_text(cut.value_or("")), std::vector<AgentCode>{delay(30)});
  EXPECT_EQ(text_at_seq(Digest{}, 11), std::nullopt);
}

// Scanning a digest is scanning each entry's text alone, so a later entry's steer does not replace
// an earlier one's.
TEST(ScanDigest, ReadsEachCommittedEntryWithItsSeq) {
  const auto digest = read_digest(
      R"({"turns":[{"entries":[{"Agent":{"text":"waiting !!wait=30!! on a peer","seq":5}},)"
      R"({"Boundary":{"kind":"clear"}},{"Agent":{"text":"!!done!!","ts":"t"}}]},)"
      R"({"entries":[{"Agent":{"text":"!!done!!","seq":7}},)"
      R"({"Agent":{"text":"!!classify=abc234-0:ci_run!! and !!classify=xyz789-3:peer_review!! then !!wait=10!!",)"
      R"("seq":9}},)"
      R"({"Agent":{"text":"ok `!!wait=9!!` is the form; now really !!done!!","seq":3}},)"
      R"({"Agent":{"text":"no codes","seq":4}}]}]})");
  ASSERT_TRUE(digest);
  // The order is that of the document, 5, 7, 9, 3, and is not sorted by seq. Entry 9 yields three
  // items that share its seq. The `done` without a seq is left out, the quoted wait in entry 3 is
  // ignored, and entry 4 has no codes and so no item.
  const std::vector<SeqCode> want = {
      {5, delay(30)},
      {7, PAUSE},
      {9, agent_classify("abc234", 0, "ci_run")},
      {9, agent_classify("xyz789", 3, "peer_review")},
      {9, delay(10)},
      {3, PAUSE},
  };
  EXPECT_EQ(scan_digest(*digest), want);
  EXPECT_EQ(scan_digest(Digest{}), std::vector<SeqCode>{});
}

// ---- one seq looked up in a digest document ----

}  // namespace

// GoogleTest finds this through argument-dependent lookup on SeqLookup, which does not search an
// unnamed namespace; that is why the unnamed one is closed before it and opened again after. A
// found text is printed in quotes, so a text reading "absent" cannot be mistaken for the bare
// word.
void PrintTo(const SeqLookup& lookup, std::ostream* out) {
  // Tested first because the text means something only once the document is known to be readable.
  if (!lookup.readable) {
    *out << "unreadable";
  } else if (!lookup.text) {
    *out << "absent";
  } else {
    *out << testing::PrintToString(*lookup.text);
  }
}

namespace {

// The answer that defines every lookup: read the document, then look up.
SeqLookup through_reader(std::string_view document, std::uint64_t seq) {
  const auto digest = read_digest(document);
  // A failed read becomes the default SeqLookup, the same value as UNREADABLE.
  if (!digest) return SeqLookup{};
  // Readable stays true even when no entry has the seq; the empty text alone says so.
  return SeqLookup{true, text_at_seq(*digest, seq)};
}

SeqLookup found(std::string text) { return SeqLookup{true, std::move(text)}; }
// The document was read but holds no committed entry with the seq, which is a different answer
// from UNREADABLE.
const SeqLookup ABSENT{true, std::nullopt};
// Relies on a default SeqLookup having readable false and no text.
const SeqLookup UNREADABLE{};

// Inserts the entries as they are, with no escaping and no added commas, so that rows can plant
// broken JSON. The wrapper puts an entry inside four containers: root object, turns array, turn
// object, entries array.
std::string one_turn(std::string_view entries) {
  return R"({"turns":[{"entries":[)" + std::string(entries) + "]}]}";
}
// nested(2, "1") gives [[1]]. With an empty inner text the innermost array is empty, so the count
// of containers is still exactly levels.
std::string nested(std::size_t levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// An aggregate whose last member has a default, so that rows leave it out unless the quick pass is
// expected to decline.
struct LookupCase {
  // Owns its bytes, since many rows are joined at run time, and may contain NUL bytes, so its size
  // and not a terminator marks the end.
  std::string document;
  std::uint64_t seq;
  SeqLookup want;
  // Readable, yet nested deeper than the quick pass goes: it leaves it to the reader.
  bool handed_over = false;
};

// The digits of 2^1024 - 2^970.
constexpr std::string_view DOUBLE_OVERFLOW =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";

// Builds the table anew on each call: first the rows written out by hand, then generated ones for
// UTF-8 sequences, for stops at shifting offsets and for cut documents.
std::vector<LookupCase> lookup_cases() {
  // A good entry that rows place ahead of a later fault. A lookup that returned at its first match
  // would answer "five" where the row wants UNREADABLE, so the rest of the document has to be
  // checked as well.
  const std::string a5 = R"({"Agent":{"text":"five","seq":5}})";
  // Number rows turn on the value, not on the exponent as written. 0.0000000001e320 is 1e310 and
  // too large for a double, and a 1 with 400 zeros and e-50 is 1e350, also too large; the same
  // digits with e-100 make 1e300 and pass. Rows with an embedded NUL pass an explicit length to
  // std::string, because a plain literal would end at the NUL.
  std::vector<LookupCase> cases = {
      // The window of the follow path, with every other kind of entry.
      {R"({"turns":[{"entries":[{"Boundary":{"kind":"clear","ts":"2026-07-24T11:57:04Z"}},)"
       R"({"Context":{"kind":"echo","body":"x","ts":"t"}},{"Agent":{"text":"hi !!done!!","seq":1,"ts":"t"}}]}]})",
       1, found("hi !!done!!")},
      // The entry with the seq, not a neighbour; the first of two; never an uncommitted one.
      {R"({"turns":[{"entries":[{"Agent":{"text":"only entry","seq":11}}]},)"
       R"({"entries":[{"Agent":{"text":"uncommitted","seq":null}},{"Agent":{"text":"!!done!!","ts":"t"}}]},)"
       R"({"entries":[{"Agent":{"text":"an earlier turn !!done!!","seq":21}},)"
       R"({"Agent":{"text":"the cut turn, in full !!wait=30!!","seq":12}},)"
       R"({"Agent":{"text":"a later turn","seq":13}},{"Agent":{"text":"a second twelve","seq":12}}]}]})",
       12, found("the cut turn, in full !!wait=30!!")},
      {one_turn(R"({"Agent":{"text":"only entry","seq":11}})"), 11, found("only entry")},
      {one_turn(R"({"Agent":{"text":"only entry","seq":11}})"), 99, ABSENT},
      {one_turn(R"({"Agent":{"text":"!!done!!","ts":"t"}})"), 0, ABSENT},
      {one_turn(R"({"Agent":{"text":"a","seq":null}})"), 0, ABSENT},
      {one_turn(R"({"Agent":{"text":"zero","seq":0}})"), 0, found("zero")},
      {R"({"turns":[{"entries":[{"Agent":{"text":"in turn two","seq":5}}]},{"entries":[{"Agent":{"text":"in turn three","seq":5}}]}]})",
       5, found("in turn two")},
      // Agent objects of the wrong shape are other entries.
      {one_turn(R"({"Agent":{"seq":5,"text":"","extra":{"deep":[1,2]}}})"), 5, found("")},
      {one_turn(R"({"Agent":{"text":"a","seq":18446744073709551615}})"), 18446744073709551615u,
       found("a")},
      {one_turn(R"({"Agent":{"text":"a","seq":18446744073709551616}})"), 0, ABSENT},
      {one_turn(R"({"Agent":{"seq":5}})"), 5, ABSENT},
      {one_turn(R"({"Agent":{"text":5,"seq":5}})"), 5, ABSENT},
      {one_turn(R"({"Agent":{"text":"a","seq":"5"}})"), 5, ABSENT},
      {one_turn(R"({"Agent":{"text":"a","seq":-5}})"), 5, ABSENT},
      {one_turn(R"({"Agent":{"text":"a","seq":-0}})"), 0, ABSENT},
      {one_turn(R"({"Agent":{"text":"a","seq":5.0}})"), 5, ABSENT},
      {one_turn(R"({"Agent":{"text":"a","seq":5e0}})"), 5, ABSENT},
      {one_turn(R"({"Agent":{"text":"a","seq":true}})"), 5, ABSENT},
      {one_turn(R"({"Agent":{"text":"a","seq":5},"Boundary":{}})"), 5, ABSENT},
      {one_turn(R"({"Boundary":{},"Agent":{"text":"a","seq":5}})"), 5, ABSENT},
      {one_turn(R"({"Agent":"a"})"), 5, ABSENT},
      {one_turn(R"({"agent":{"text":"a","seq":5}})"), 5, ABSENT},
      {one_turn(R"({})"), 5, ABSENT},
      {one_turn(R"(["Agent",{"text":"a","seq":5}],null,5,"Agent")"), 5, ABSENT},
      // Of a repeated key, the last value counts, at every level.
      {one_turn(R"({"Agent":{"text":"a","seq":5},"Agent":{"text":"b","seq":5}})"), 5, found("b")},
      {one_turn(R"({"Agent":{"text":"a","seq":5},"Agent":5})"), 5, ABSENT},
      {one_turn(R"({"Agent":5,"Agent":{"text":"a","seq":5}})"), 5, found("a")},
      {one_turn(R"({"Agent":{"text":"a","text":"b","seq":5}})"), 5, found("b")},
      {one_turn(R"({"Agent":{"text":"a","text":1,"seq":5}})"), 5, ABSENT},
      {one_turn(R"({"Agent":{"text":"a","seq":5,"seq":null}})"), 5, ABSENT},
      {one_turn(R"({"Agent":{"text":"a","seq":"5","seq":5}})"), 5, found("a")},
      {R"({"turns":[{"entries":[{"Agent":{"text":"first","seq":5}}]}],"turns":[{"entries":[{"Agent":{"text":"second","seq":5}}]}]})",
       5, found("second")},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}],"turns":[]})", 5, ABSENT},
      {R"({"turns":[{"entries":[)" + a5 + R"(],"entries":[]}]})", 5, ABSENT},
      {R"({"turns":[{"entries":[],"entries":[)" + a5 + R"(]}]})", 5, found("five")},
      {R"({"turns":5,"turns":[{"entries":[)" + a5 + R"(]}]})", 5, found("five")},
      {R"({"turns":[5],"turns":[{"entries":[)" + a5 + R"(]}]})", 5, found("five")},
      {R"({"turns":[{"entries":5}],"turns":[{"entries":[)" + a5 + R"(]}]})", 5, found("five")},
      {R"({"turns":[{"entries":5,"entries":[)" + a5 + R"(]}]})", 5, found("five")},
      {R"({"turns":[{"entries":[)" + a5 + R"(]},{"entries":{},"entries":[]}]})", 5, found("five")},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}],"turns":5})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}],"turns":[{"entries":[]},5]})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(],"entries":5}]})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]},{"entries":[],"entries":null}]})", 5, UNREADABLE},
      // Keys compare unescaped; texts come back unescaped, byte for byte.
      {R"({"tur\u006es":[{"\u0065ntries":[{"\u0041gent":{"t\u0065xt":"k","s\u0065q":5}}]}]})", 5,
       found("k")},
      {one_turn(
           R"({"Agent":{"text":"q\" b\\ s\/ \b\f\n\r\t \u00e9\u27F3 \ud83d\ude00 \u0000.","seq":5}})"),
       5,
       found(std::string("q\" b\\ s/ \b\f\n\r\t \xc3\xa9\xe2\x9f\xb3 \xf0\x9f\x98\x80 \0.", 28))},
      {one_turn("{\"Agent\":{\"text\":\"h\xc3\xa9llo \xe2\x9f\xb3 \x7f\",\"seq\":5}}"), 5,
       found("h\xc3\xa9llo \xe2\x9f\xb3 \x7f")},
      // Whitespace between every token; keys and values the walk passes over.
      {" \t\r\n{ \"input\" : [ 1 , -2.5e-3 , true , false , null , { } , [ ] , \"s\" ] , \"turns\" "
       ": [ { \"entries\" : "
       "[ { \"Agent\" : { \"text\" : \"spaced\" , \"seq\" : 5 } } ] } ] } \n",
       5, found("spaced")},
      {one_turn(
           R"({"Context":{"n":[0,-0,1E+2,1e308,0.5e-400,18446744073709551616,-9223372036854775809]}},)" +
           a5),
       5, found("five")},
      // Read as a double, a number may fall below the smallest one (read as zero) but not
      // beyond the largest, however its digits and exponent put it there.
      {one_turn(
           R"({"Context":{"n":[1e-400,-1e-400,1e-99999999999999999999,0e99999999999999999999]}},)" +
           a5),
       5, found("five")},
      {one_turn(R"({"Context":{"n":[1.7976931348623158e308,-0.000e400,0.)" + std::string(400, '0') +
                "1,1" + std::string(400, '0') + R"(e-100]}},)" + a5),
       5, found("five")},
      {one_turn(a5 + R"(,{"x":1.7976931348623159e308})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":1e99999999999999999999})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":0.0000000001e320})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":1)" + std::string(400, '0') + "e-50})"), 5, UNREADABLE},
      // 2^1024 - 2^970, halfway between the largest double and 2^1024, rounds to infinity (a
      // tie goes to the even significand): the least number beyond the largest, however
      // written; a hair below it is the largest double.
      {one_turn(a5 + R"(,{"x":)" + std::string(DOUBLE_OVERFLOW) + "})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":-)" + std::string(DOUBLE_OVERFLOW) + "})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":0.000)" + std::string(DOUBLE_OVERFLOW) + "000e312})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":)" + std::string(DOUBLE_OVERFLOW.substr(0, 1)) + "." +
                std::string(DOUBLE_OVERFLOW.substr(1)) + "0001e308})"),
       5, UNREADABLE},
      {one_turn(R"({"Context":{"n":[)" + std::string(DOUBLE_OVERFLOW.substr(0, 308)) + "1," +
                std::string(DOUBLE_OVERFLOW.substr(0, 308)) + "1.999999999999,-" +
                std::string(DOUBLE_OVERFLOW.substr(0, 1)) + "." +
                std::string(DOUBLE_OVERFLOW.substr(1, 307)) + "19e308,0.0" +
                std::string(DOUBLE_OVERFLOW.substr(0, 300)) + "e310]}}," + a5),
       5, found("five")},
      // Unreadable documents: not JSON, anywhere, or the wrong shape around the entries.
      {"", 5, UNREADABLE},
      {"not json", 5, UNREADABLE},
      {"[]", 5, UNREADABLE},
      {R"("turns")", 5, UNREADABLE},
      {R"({"turns":{}})", 5, UNREADABLE},
      {R"({"turns":null})", 5, UNREADABLE},
      {R"({"turns":[5]})", 5, UNREADABLE},
      {R"({"turns":[[]]})", 5, UNREADABLE},
      {R"({"turns":[{"entries":{}}]})", 5, UNREADABLE},
      {R"({"turns":[{"entries":"x"}]})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]},5]})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]},{"entries":null}]})", 5, UNREADABLE},
      {R"({"turns":[])", 5, UNREADABLE},
      {R"({"turns":[]} trailing)", 5, UNREADABLE},
      {R"({"turns":[]}})", 5, UNREADABLE},
      {R"({"turns":[]}{})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(,]}]})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}],})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}] "x":1})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}],"x":})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}],"x" 1})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}],5:1})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}],"x":[1}})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}],"x":{"a":1]})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}],"x":{"a":1})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(,"x":5]}]})", 5, UNREADABLE},
      {R"({"turns":[{"entries":[)" + a5 + R"(]}],"x":"y":5})", 5, UNREADABLE},
      {one_turn(R"({"Agent":{"text":"a":"b","seq":5}})"), 5, UNREADABLE},
      // Bad tokens after the entry is found still make the document unreadable.
      {one_turn(a5 + R"(,{"x":tru})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":nullx})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":True})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":1e400})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":-1e309})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":)" + std::string(309, '9') + "})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":01})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":1.})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":.5})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":1e})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":-})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":+1})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":0x1})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"\x"})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"\u12"})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"\u12G4"})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"\uDC00"})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"\uD800"})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"\uD800\u0041"})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"\uD800\n"})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"\q":1})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"a)" + std::string(1, '\x01') + R"("})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"a)" + std::string(1, '\0') + R"("})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"a)" + std::string("\xff") + R"("})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"a)" + std::string("\xed\xa0\x80") + R"("})"), 5, UNREADABLE},
      {one_turn(R"({"Agent":{"text":"bad \u","seq":5}})"), 5, UNREADABLE},
      {one_turn(a5 + ",{\"x\":\"a\x1f\"}"), 5, UNREADABLE},
      {one_turn(a5 + ",{\"x\":\"a\tb\"}"), 5, UNREADABLE},
      {one_turn(a5 + ",{\"x\x01\":1}"), 5, UNREADABLE},
      // A quote ends a string unless a backslash escapes it, and a backslash escapes one character.
      {one_turn(R"({"Agent":{"text":"a\\","seq":5}})"), 5, found("a\\")},
      {one_turn(R"({"Agent":{"text":"a\\\"","seq":5}})"), 5, found("a\\\"")},
      {one_turn(R"({"Agent":{"text\"":"a","seq":5}})"), 5, ABSENT},
      {one_turn(R"({"Agent":{"text":"a","seq":5,"\\":"\\"}})"), 5, found("a")},
      // Values the walk passes over, nested every way; grammar faults inside them.
      {one_turn(
           R"({"Context":{"x":[{"a":[{"b":[]}],"c":{}},[[],{}],[ ],{ },"]}",1.5e+3,-0.0e-0,0e5]}},)" +
           a5),
       5, found("five")},
      {one_turn(a5 + R"(,{"x":[1 2]})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":[1,]})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":[,1]})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":{,}})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":{"a":1,}})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":{1:2}})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":{"a"}})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":[[]]]})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":[{]}]})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":1x})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":-01})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":1e5.3})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":"a"b})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":'a'})"), 5, UNREADABLE},
      {one_turn(a5 + R"(,{"x":1/*c*/})"), 5, UNREADABLE},
      {one_turn(a5 + ",{\"x\":\f1}"), 5, UNREADABLE},
      // A byte order mark only at the very start; the reader stops at a NUL after the root.
      {"\xef\xbb\xbf" + one_turn(a5), 5, found("five")},
      {"\xef\xbb\xbf \n" + one_turn(a5), 5, found("five")},
      {" \xef\xbb\xbf" + one_turn(a5), 5, UNREADABLE},
      {"\xef\xbb\xbf\xef\xbb\xbf" + one_turn(a5), 5, UNREADABLE},
      {"\xef\xbb" + one_turn(a5), 5, UNREADABLE},
      {"\xef\xbb\xbf", 5, UNREADABLE},
      {one_turn(a5) + std::string(" \0 trailing", 11), 5, found("five")},
      {one_turn(a5) + std::string("\0", 1), 5, found("five")},
      {std::string("\0", 1) + one_turn(a5), 5, UNREADABLE},
      {one_turn(a5).substr(0, 20) + std::string(1, '\0') + one_turn(a5).substr(20), 5, UNREADABLE},
      // Nesting: the reader drops what lies deeper than its cap, and keeps the entries.
      {one_turn(R"({"Context":)" + nested(40, "1") + R"(},{"Agent":{"text":"a","seq":5,"x":)" +
                nested(40, "") + "}}"),
       5, found("a")},
      // The quick pass goes 64 containers deep: the entry's own five and 59 more.
      {one_turn(R"({"Context":)" + nested(59, "") + R"(},)" + a5), 5, found("five")},
      {one_turn(R"({"Context":)" + nested(60, "") + R"(},)" + a5), 5, found("five"), true},
      {one_turn(R"({"Context":)" + nested(100000, "") + R"(},)" + a5), 5, found("five"), true},
      {one_turn(R"({"Context":)" + nested(100000, "") + R"(},)" + a5 + ",["), 5, UNREADABLE},
  };
  // UTF-8 as the reader takes it: every well-formed sequence at its bounds, and
  // no overlong form, surrogate, code point past U+10FFFF, stray or cut byte.
  for (const std::string_view good :
       {"\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xe1\x80\x80", "\xed\x9f\xbf", "\xee\x80\x80",
        "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf3\xbf\xbf\xbf", "\xf4\x8f\xbf\xbf"}) {
    const std::string bytes(good);
    // Plain letters on both sides show that the sequence takes exactly its own bytes.
    const std::string text = "x" + bytes + "y";
    // The text has to come back byte for byte, neither normalised nor replaced.
    cases.push_back({one_turn(R"({"Agent":{"text":")" + text + R"(","seq":5}})"), 5, found(text)});
  }
  for (const std::string_view bad :
       {"\x80", "\xbf", "\xc0\x80", "\xc1\xbf", "\xc2", "\xc2\xc0", "\xe0\x9f\xbf", "\xe0\xa0",
        "\xed\xbf\xbf", "\xef\xbf", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
        "\xf8\x88\x80\x80\x80", "\xfe", "\xf0\x9f\x98"}) {
    const std::string bytes(bad);
    // A cut sequence is followed here by `y`, so the missing continuation byte has to be noticed
    // from an ordinary character.
    const std::string text = "x" + bytes + "y";
    // The fault lies inside the very text being looked up.
    cases.push_back({one_turn(R"({"Agent":{"text":")" + text + R"(","seq":5}})"), 5, UNREADABLE});
    // The fault lies in a value that is only passed over, after the match. The bytes stand
    // directly before the closing quote, so a decoder that trusted the lead byte's length could
    // step over the quote.
    cases.push_back({one_turn(a5 + R"(,{"Context":")" + bytes + R"("})"), 5, UNREADABLE});
  }
  // An escape or a multi-byte character at every place of the first words of a text.
  for (std::size_t before = 0; before < 20; ++before) {
    // Zero to 19 letters move the stop through each offset of two 8-byte words and into a third.
    const std::string lead(before, 'a');
    // Zero to six letters, so the length after the stop varies too: 13 before gives 6 after, while
    // 14 before gives none and puts the stop right against the closing quote.
    const std::string tail(before % 7, 'b');
    const std::pair<std::string_view, std::string_view> stops[] = {
        {R"(\")", "\""},
        {R"(\n)", "\n"},
        {R"(\u00e9)", "\xc3\xa9"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}};
    for (const auto& [written, read] : stops) {
      // With two letters before and the stop \n, the text is aa, a line feed, bb.
      cases.push_back({one_turn(R"({"Agent":{"text":")" + lead + std::string(written) + tail +
                                R"(","seq":5}})"),
                       5, found(lead + std::string(read) + tail)});
    }
    // A raw control byte, a byte that is not UTF-8, a lead byte followed by a space, and an escape
    // JSON does not have. Together with the five good stops they add nine rows for each offset,
    // 180 in all.
    for (const std::string_view bad : {"\x01", "\xff", "\xc3 ", R"(\x)"}) {
      cases.push_back(
          {one_turn(R"({"Agent":{"text":")" + lead + std::string(bad) + tail + R"(","seq":5}})"), 5,
           UNREADABLE});
    }
  }
  // A document cut anywhere: in a key, a string, an escape, a character, a number, a literal.
  const std::string whole =
      one_turn(R"({"Context":{"n":[-1.5e3,true,false,null,"s\u00e9\\"]}},)"
               "{\"Agent\":{\"text\":\"h\xc3\xa9 \\n \xf0\x9f\x98\x80 and on\",\"seq\":5}}");
  // Stops one short of the full size. The document ends with the brace that closes the root, so
  // each shorter prefix is incomplete; white space added at its end would make the longest prefix
  // readable and fail this row.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    cases.push_back({whole.substr(0, length), 5, UNREADABLE});
  }
  // The uncut document is the control: it shows that the rows above fail because of the cut alone.
  cases.push_back({whole, 5, found("h\xc3\xa9 \n \xf0\x9f\x98\x80 and on")});
  return cases;
}

// Typed tests are parameterised by types and not by functions, so each route is wrapped in a
// struct with a static lookup of the same signature.
struct ThroughReader {
  static SeqLookup lookup(std::string_view document, std::uint64_t seq) {
    return through_reader(document, seq);
  }
};
// Adds no logic of its own, so a difference from ThroughReader on a row comes from lookup_seq.
struct ThroughLookupSeq {
  static SeqLookup lookup(std::string_view document, std::uint64_t seq) {
    return lookup_seq(document, seq);
  }
};

// The follow path's answers, through the reader and through the lookup.
template <typename Path>
class FollowLookup : public testing::Test {};
using FollowPaths = testing::Types<ThroughReader, ThroughLookupSeq>;
// Has to come before the TYPED_TESTs, each of which then runs once for each type in FollowPaths.
TYPED_TEST_SUITE(FollowLookup, FollowPaths);

// Both routes are held to the written table and not merely to each other, so an error they shared
// would still show.
TYPED_TEST(FollowLookup, AnswersEveryDocumentAsTheTableSays) {
  for (const auto& c : lookup_cases()) {
    // Only the first 300 bytes are shown, since some documents nest 100000 arrays; the seq tells
    // apart rows that use the same document.
    SCOPED_TRACE(c.document.substr(0, 300) + " seq " + std::to_string(c.seq));
    EXPECT_EQ(TypeParam::lookup(c.document, c.seq), c.want);
  }
}

// Looks up neighbouring seqs in one document, so that returning the first or the last entry
// regardless of its seq would fail.
TYPED_TEST(FollowLookup, FindsEveryEntryOfAWindow) {
  const std::string document =
      one_turn(R"({"Agent":{"text":"an earlier turn !!done!!","seq":11}},)"
               R"({"Agent":{"text":"the cut turn, in full !!wait=30!!","seq":12}},)"
               R"({"Agent":{"text":"a later turn","seq":13}})");
  EXPECT_EQ(TypeParam::lookup(document, 11), found("an earlier turn !!done!!"));
  EXPECT_EQ(TypeParam::lookup(document, 12), found("the cut turn, in full !!wait=30!!"));
  EXPECT_EQ(TypeParam::lookup(document, 13), found("a later turn"));
  // One past the last seq: the document is still readable, so the answer is absent and not
  // unreadable.
  EXPECT_EQ(TypeParam::lookup(document, 14), ABSENT);
}

// The quick pass may decline by returning nothing, but it must not give a wrong answer, and on a
// readable document it may decline only where the row says so.
TEST(QuickLookupSeq, AnswersEveryPlainReadableDocumentAndNothingElse) {
  for (const auto& c : lookup_cases()) {
    SCOPED_TRACE(c.document.substr(0, 300) + " seq " + std::to_string(c.seq));
    const auto quick = quick_lookup_seq(c.document, c.seq);
    // handed_over counts only for readable rows. An entry with 60 arrays inside makes 5 + 60 = 65
    // containers, one too many, so no answer is expected there. For an unreadable document both
    // declining and answering are allowed, which is why the last nested row, also too deep, leaves
    // the flag false.
    if (c.want.readable) {
      EXPECT_EQ(quick.has_value(), !c.handed_over);
    }
    // An answer is compared in full whenever there is one, so for an unreadable document the only
    // answer that passes is UNREADABLE.
    if (quick) {
      EXPECT_EQ(*quick, c.want);
    }
  }
}

}  // namespace
}  // namespace kelto

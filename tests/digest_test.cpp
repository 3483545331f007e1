#include "digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelto {
namespace {

const AgentCode PAUSE = Steer{Pause{}};
AgentCode delay(std::uint32_t minutes) { return Steer{Delay{minutes}}; }
AgentCode classify(std::string id, std::uint32_t sub, std::string name) {
  return Classify{std::move(id), sub, std::move(name)};
}

// ---- the code scanner ----

TEST(ScanText, ReadsClassifiesInOrderThenTheLastSteeringCode) {
  struct Case {
    std::string text;
    std::vector<AgentCode> want;
  };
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
      {"!!done!! then !!classify=abc234-1:ci_run!!", {classify("abc234", 1, "ci_run"), PAUSE}},
      {"!!classify=abc234-0:ci_run!! and !!classify=xyz789-3:peer_review!! then !!wait=10!!",
       {classify("abc234", 0, "ci_run"), classify("xyz789", 3, "peer_review"), delay(10)}},
      {"!!classify=abc234-1:ci_run!! !!classify=abc234-1:ci_run!!",
       {classify("abc234", 1, "ci_run"), classify("abc234", 1, "ci_run")}},
      {"!!classify=abc-1:Bad-Name!! !!classify=abc-1:UPPER!! !!classify=:noid!! !!classify=abc-1:!! "
       "!!classify=abc-1!!",
       {}},
      {"!!classify=abc234:ci_run!!", {}},
      {"!!classify=abc234-2: ci_run!!", {}},
      {"!!classify=a-b-3:x:y!!", {}},
      {"!!classify=a-b-3:x!!", {classify("a-b", 3, "x")}},
      {"!!classify=abc-1:" + std::string(32, 'x') + "!!", {classify("abc", 1, std::string(32, 'x'))}},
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
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan_text(c.text), c.want);
  }
}

TEST(ScanText, IgnoresCodesInQuotations) {
  struct Case {
    std::string_view text;
    std::vector<AgentCode> want;
  };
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

TEST(ScanClassifyAndLastSteer, WorkOnTheMaskedTextAsGiven) {
  const std::string_view text = "!!classify=a-1:x!! !!wait=2!! !!classify=b-2:y!! !!done!! !!halt!!";
  EXPECT_EQ(scan_classify(text), (std::vector<Classify>{{"a", 1, "x"}, {"b", 2, "y"}}));
  EXPECT_EQ(last_steer(text), std::optional<Steering>(Pause{}));
  EXPECT_EQ(last_steer("!!wait=2!! !!halt!!"), std::optional<Steering>(Delay{2}));
  EXPECT_EQ(last_steer("nothing"), std::nullopt);
  EXPECT_EQ(scan_classify("nothing"), std::vector<Classify>{});
}

TEST(ParseDesignator, SplitsAtTheLastHyphen) {
  struct Case {
    std::string_view text;
    std::optional<Designator> want;
  };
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

AgentEntry committed(std::string text, std::uint64_t seq) { return AgentEntry{std::move(text), seq}; }

TEST(ReadDigest, KeepsAgentEntriesAndPassesOverEveryOtherEntry) {
  const auto digest = read_digest(
      R"({"turns":[{"entries":[{"Boundary":{"kind":"clear","ts":"2026-07-24T11:57:04Z"}},)"
      R"({"Context":{"kind":"echo","body":"x","ts":"t"}},{"Agent":{"text":"hi !!done!!","seq":1,"ts":"t"}}]}]})");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, (Digest{{Turn{{std::nullopt, std::nullopt, committed("hi !!done!!", 1)}}}}));
  EXPECT_EQ(text_at_seq(*digest, 1), "hi !!done!!");
}

TEST(ReadDigest, TakesMalformedAgentObjectsAsOtherEntries) {
  struct Case {
    std::string_view entry;
    std::optional<AgentEntry> want;
  };
  const Case cases[] = {
      {R"({"Agent":{"text":"a","seq":7}})", committed("a", 7)},
      {R"({"Agent":{"text":"a","seq":18446744073709551615}})", committed("a", 18446744073709551615u)},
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
    const auto digest = read_digest(R"({"turns":[{"entries":[)" + std::string(c.entry) + "]}]}");
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, (Digest{{Turn{{c.want}}}}));
  }
}

TEST(ReadDigest, IsUnreadableOnlyWhenTheShapeIsWrong) {
  struct Case {
    std::string_view text;
    std::optional<Digest> want;
  };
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
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto digest = read_digest(R"({"turns":[{"entries":[{"Context":)" + deep +
                                  R"(},{"Agent":{"text":"after","seq":4}}]}]})");
  ASSERT_TRUE(digest);
  EXPECT_EQ(text_at_seq(*digest, 4), "after");
}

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
  EXPECT_EQ(text_at_seq(*digest, 0), std::nullopt);
  const auto cut = text_at_seq(*digest, 12);
  EXPECT_EQ(cut, "the cut turn, in full !!wait=30!!");
  EXPECT_EQ(scan_text(cut.value_or("")), std::vector<AgentCode>{delay(30)});
  EXPECT_EQ(text_at_seq(Digest{}, 11), std::nullopt);
}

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
  const std::vector<SeqCode> want = {
      {5, delay(30)},
      {7, PAUSE},
      {9, classify("abc234", 0, "ci_run")},
      {9, classify("xyz789", 3, "peer_review")},
      {9, delay(10)},
      {3, PAUSE},
  };
  EXPECT_EQ(scan_digest(*digest), want);
  EXPECT_EQ(scan_digest(Digest{}), std::vector<SeqCode>{});
}

}  // namespace
}  // namespace kelto

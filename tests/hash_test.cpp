/*
 * Checks SHA-256, HMAC-SHA-256 and a constant-time comparison against tables of fixed answers.
 * Digests and tags pass through one hex helper, so a mismatch prints as readable text. The HMAC
 * tests look at keyed state from two sides: one builds a new object for each row while the keys
 * change, the other keeps a single object over several messages.
 */
#include "platform/hash.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hex.hpp"

namespace kelto {
namespace {

// Copies just the characters in the view, without a terminator, so "Jefe" gives a 4-byte key and
// "" an empty vector.
std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// An absent digest becomes "none", which can't equal a 64-digit hex string, so the expectation
// fails with a clear message instead of reading an empty optional.
std::string hex_of(const std::optional<Sha256Digest>& tag) {
  return tag ? testing_util::to_hex(tag->data(), tag->size()) : "none";
}

TEST(Sha256, MatchesFips180Vectors) {
  struct Case {
    // Owns its text because the million-byte row is built from a temporary; a view of it would
    // dangle once the array is initialized.
    std::string data;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 448 bits: the padding needs a block of its own.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(hex_of(sha256(c.data)), c.want);
  }
}

TEST(HmacSha256, MatchesRfc4231VectorsAcrossKeyChanges) {
  const std::vector<unsigned char> key1(20, 0x0b);
  const std::vector<unsigned char> key2 = bytes_of("Jefe");
  const std::vector<unsigned char> key3(20, 0xaa);
  // At 131 bytes this key exceeds the 64-byte SHA-256 block, so HMAC must hash it first; the
  // shorter keys are zero-padded instead.
  const std::vector<unsigned char> key6(131, 0xaa);
  const std::vector<unsigned char> empty;
  const std::string data3(50, '\xdd');
  struct Case {
    // Refers to the vectors declared above, which must outlive the table; data3 is a named string
    // for the same reason.
    const std::vector<unsigned char>& key;
    std::string_view data;
    std::string_view want;
  };
  const Case cases[] = {
      {key1, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {key2, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {key3, data3, "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key6, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {key6,
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // Back to an earlier key, and the same key twice in a row: nothing of
      // one keyed state may carry over into the next.
      {key1, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {key1, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      // An empty key and an empty message are a key and a message too.
      {empty, "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(hex_of(HmacSha256(c.key).tag(c.data)), c.want);
  }
}

TEST(HmacSha256, TagsMessageAfterMessageUnderOneKey) {
  HmacSha256 hmac(bytes_of("Jefe"));
  // The second round puts the first message right after an empty one, so bytes left from either
  // call would change a later tag.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(hex_of(hmac.tag("what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex_of(hmac.tag("")),
              "923598ca6d64af2a5dba79dcd021a8a0fe5c5f557519adaaf0ad532d4506dd30");
  }
}

// Differing lengths must compare unequal: "stam" matches the first four bytes of "stamp", so
// checking just the shared part would wrongly give true.
TEST(EqualInConstantTime, ComparesWholeSpans) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool want;
  };
  const Case cases[] = {
      {"", "", true},
      {"stamp", "stamp", true},
      {"stamp", "Stamp", false},  // differs in the first byte
      {"stamp", "stamP", false},  // in the last
      {"stamp", "stam", false},   // a prefix
      {"", "s", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    const auto a = bytes_of(c.a);
    const auto b = bytes_of(c.b);
    EXPECT_EQ(equal_in_constant_time(a, b), c.want);
  }
}

}  // namespace
}  // namespace kelto

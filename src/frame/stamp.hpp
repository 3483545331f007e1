// frame: the link-stamp gate. A relayed line is the hex HMAC-SHA256 tag of
// its frame text under the SHA-256 of the link token, a space, and the frame
// text; the gate opens only lines whose tag verifies. Owns the stamp format
// and the keyed MAC state; the frame grammar and the verbs live beside it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/hash.hpp"

namespace kelto {

using StampKey = Sha256Digest;
using StampTag = Sha256Digest;
// HMAC key of the stamps: SHA-256 of the link token's bytes; none only if
// the crypto library fails.
std::optional<StampKey> stamp_key(std::string_view link_token);

// The gate every relayed line passes: checks stamps under one link token.
// Built once from the token; it keeps an HMAC keyed with the token's key, so
// that a check costs one hash of the frame text and one of the inner digest
// rather than a key setup as well. Checking updates that HMAC: a gate serves
// one thread. When the crypto library fails, no stamp verifies.
class StampGate {
 public:
  explicit StampGate(std::string_view link_token);

  // The frame text after the stamp, only when the stamp verifies.
  std::optional<std::string_view> open_stamped(std::string_view line);

  // ---- For tests only: what the checks cost. ----
  // How many stamps this gate has checked with a MAC. A stamp that has not
  // the form of a tag (64 hex digits) costs no MAC and is not counted.
  std::uint64_t verifications() const { return verifications_; }

 private:
  // Whether stamp is the tag of frame_text under the token.
  bool verify_stamp(std::string_view stamp, std::string_view frame_text);

  std::optional<HmacSha256> mac_;  // keyed with the token's key; none if hashing it failed
  std::uint64_t verifications_ = 0;
};

}  // namespace kelto

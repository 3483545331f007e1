// Builds relayed lines the way the host stamps them, for tests. Calls the
// hashes directly, not the stamp gate, so that a fault in how the gate keys,
// reads or compares a stamp is not mirrored here; the hashes themselves are
// held to the published vectors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hex.hpp"
#include "link_tokens.hpp"
#include "platform/hash.hpp"

namespace kelto::testing_util {

// The HMAC-SHA256 tag of the frame text under the SHA-256 of the token, in
// lower-case hex.
inline std::string stamp_hex(std::string_view frame, std::string_view token) {
  const auto key = sha256(token);
  const auto tag = key ? HmacSha256(*key).tag(frame) : std::nullopt;
  return tag ? to_hex(tag->data(), tag->size()) : "";
}

// The stamp, a space, then the frame text.
inline std::string stamped(std::string_view frame, std::string_view token = TOKEN) {
  return stamp_hex(frame, token) + " " + std::string(frame);
}

}  // namespace kelto::testing_util

// Builds relayed lines the way the host stamps them, for tests. Uses
// OpenSSL's one-shot calls, not the program's own stamp code, so that a fault
// there is not mirrored here.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kelto::testing_util {

inline std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(DIGITS[bytes[i] >> 4]);
    hex.push_back(DIGITS[bytes[i] & 0xF]);
  }
  return hex;
}

// The HMAC-SHA256 tag of the frame text under the SHA-256 of the token, in
// lower-case hex.
inline std::string stamp_hex(std::string_view frame, std::string_view token) {
  unsigned char key[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), key);
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int tag_len = 0;
  HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(frame.data()),
       frame.size(), tag, &tag_len);
  return to_hex(tag, tag_len);
}

// The stamp, a space, then the frame text.
inline std::string stamped(std::string_view frame, std::string_view token) {
  return stamp_hex(frame, token) + " " + std::string(frame);
}

}  // namespace kelto::testing_util

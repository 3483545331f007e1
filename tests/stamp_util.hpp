// Builds relayed lines the way the host stamps them, for tests.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <string>

namespace kelto::testing_util {

// The HMAC-SHA256 tag of the frame text under the SHA-256 of the token, in
// lower-case hex, a space, then the frame text.
inline std::string stamped(const std::string& frame, const std::string& token) {
  unsigned char key[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), key);
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int tag_len = 0;
  HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(frame.data()),
       frame.size(), tag, &tag_len);
  static const char* HEX = "0123456789abcdef";
  std::string line;
  for (unsigned int i = 0; i < tag_len; ++i) {
    line.push_back(HEX[tag[i] >> 4]);
    line.push_back(HEX[tag[i] & 15]);
  }
  return line + " " + frame;
}

}  // namespace kelto::testing_util

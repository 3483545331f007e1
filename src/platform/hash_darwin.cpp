#include <CommonCrypto/CommonDigest.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/hash.hpp"

// CommonCrypto's HMAC, in libSystem since macOS 10.4. Its header
// (CommonCrypto/CommonHMAC.h) is not among the headers the toolchain
// carries: the one function and constant used are declared here as
// CCHmac(3cc) documents them.
extern "C" {
using CCHmacAlgorithm = std::uint32_t;
void CCHmac(CCHmacAlgorithm algorithm, const void* key, std::size_t key_length, const void* data,
            std::size_t data_length, void* mac_out);
}

namespace kelto {

namespace {

// The value of kCCHmacAlgSHA256 in CommonHMAC.h's CCHmacAlgorithm.
constexpr CCHmacAlgorithm HMAC_SHA256 = 2;

// Empty input still gets a pointer to read no bytes from.
const void* bytes_of(const void* data) {
  static const unsigned char none = 0;
  return data != nullptr ? data : &none;
}

}  // namespace

// CC_SHA256 takes at most 4 GiB less a byte at a time: longer input goes in
// pieces.
std::optional<Sha256Digest> sha256(std::string_view bytes) {
  CC_SHA256_CTX ctx;
  if (CC_SHA256_Init(&ctx) != 1) return std::nullopt;
  constexpr std::size_t PIECE_BYTES = std::numeric_limits<CC_LONG>::max();
  for (std::size_t at = 0; at < bytes.size(); at += PIECE_BYTES) {
    const std::size_t piece = std::min(PIECE_BYTES, bytes.size() - at);
    if (CC_SHA256_Update(&ctx, bytes.data() + at, static_cast<CC_LONG>(piece)) != 1) {
      return std::nullopt;
    }
  }
  Sha256Digest digest{};
  if (CC_SHA256_Final(digest.data(), &ctx) != 1) return std::nullopt;
  return digest;
}

// CCHmac keys afresh for each tag, so the key is kept, and wiped when it
// goes. (CommonCrypto's keyed contexts are opaque: copying one to reuse it
// is nowhere documented.)
struct HmacSha256::State {
  std::vector<unsigned char> key;
  ~State() {
    volatile unsigned char* const bytes = key.data();
    for (std::size_t i = 0; i < key.size(); ++i) bytes[i] = 0;
  }
};

HmacSha256::HmacSha256(std::span<const unsigned char> key) : state_(std::make_unique<State>()) {
  state_->key.assign(key.begin(), key.end());
}

HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

std::optional<Sha256Digest> HmacSha256::tag(std::string_view message) {
  if (!state_) return std::nullopt;
  Sha256Digest tag{};
  ::CCHmac(HMAC_SHA256, bytes_of(state_->key.data()), state_->key.size(), bytes_of(message.data()),
           message.size(), tag.data());
  return tag;
}

bool equal_in_constant_time(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  return a.size() == b.size() && ::timingsafe_bcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelto

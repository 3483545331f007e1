/*
 * Computes SHA-256 with one EVP_Digest call, and HMAC-SHA256 through an EVP_MAC context that the
 * constructor keys and tag rewinds for each message. A setup step that fails leaves state_ null,
 * and tag then answers none. Digest lengths are checked as well as return codes, so a result is
 * handed out only when all 32 bytes were written.
 */
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "platform/hash.hpp"

namespace kelto {

std::optional<Sha256Digest> sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int written = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &written, EVP_sha256(), nullptr) != 1 ||
      written != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

struct HmacSha256::State {
  struct Free {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MAC_CTX, Free> ctx;
};

HmacSha256::HmacSha256(std::span<const unsigned char> key) {
  EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (algorithm == nullptr) return;
  // Built in a local and moved into state_ only after keying succeeds, so a non-null state_ means
  // a keyed context. An early return frees what was made so far.
  auto state = std::make_unique<State>();
  state->ctx.reset(EVP_MAC_CTX_new(algorithm));
  EVP_MAC_free(algorithm);  // the context holds a reference of its own
  if (!state->ctx) return;
  // A mutable array because the parameter takes a char*; the length 0 passed with it makes OpenSSL
  // measure the string itself.
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  // A zero-length key still needs a non-null pointer to count as a key.
  static const unsigned char empty_key = 0;
  const unsigned char* const key_bytes = key.empty() ? &empty_key : key.data();
  if (EVP_MAC_init(state->ctx.get(), key_bytes, key.size(), params) != 1) return;
  state_ = std::move(state);
}

HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

std::optional<Sha256Digest> HmacSha256::tag(std::string_view message) {
  if (!state_) return std::nullopt;
  EVP_MAC_CTX* const ctx = state_->ctx.get();
  // Restarting without a key goes back to the keyed state of the first init.
  if (EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1) return std::nullopt;
  // An empty message skips the update, as its data() may be null; the final step then gives the
  // tag of zero bytes.
  if (!message.empty() &&
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
          1) {
    return std::nullopt;
  }
  Sha256Digest tag{};
  std::size_t written = 0;
  if (EVP_MAC_final(ctx, tag.data(), &written, tag.size()) != 1 || written != tag.size()) {
    return std::nullopt;
  }
  return tag;
}

bool equal_in_constant_time(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  // Sizes must match first, since CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelto

#include "frame/stamp.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "text.hpp"

namespace kelto {
namespace {

using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// An HMAC-SHA256 context keyed with key; null if the crypto library fails.
MacCtx keyed_hmac(std::span<const unsigned char> key) {
  EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (algorithm == nullptr) return nullptr;
  MacCtx ctx(EVP_MAC_CTX_new(algorithm));
  EVP_MAC_free(algorithm);  // the context holds a reference of its own
  if (!ctx) return nullptr;
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  // A zero-length key still needs a non-null pointer to count as a key.
  static const unsigned char empty_key = 0;
  const unsigned char* const key_bytes = key.empty() ? &empty_key : key.data();
  if (EVP_MAC_init(ctx.get(), key_bytes, key.size(), params) != 1) return nullptr;
  return ctx;
}

// The tag of message, from a context keyed and (re)started for it.
std::optional<StampTag> tag_of(EVP_MAC_CTX* ctx, std::string_view message) {
  if (!message.empty() &&
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return std::nullopt;
  }
  StampTag tag{};
  std::size_t written = 0;
  if (EVP_MAC_final(ctx, tag.data(), &written, tag.size()) != 1 || written != tag.size()) {
    return std::nullopt;
  }
  return tag;
}

}  // namespace

void MacCtxFree::operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }

std::optional<StampTag> hmac_sha256(std::span<const unsigned char> key, std::string_view message) {
  const MacCtx ctx = keyed_hmac(key);
  if (!ctx) return std::nullopt;
  return tag_of(ctx.get(), message);
}

StampKey stamp_key(std::string_view link_token) {
  StampKey key{};
  unsigned int written = 0;
  if (EVP_Digest(link_token.data(), link_token.size(), key.data(), &written, EVP_sha256(), nullptr) != 1 ||
      written != key.size()) {
    // Only a broken crypto library gets here. A random key matches no stamp,
    // where the zero key would be one anybody could stamp with.
    RAND_bytes(key.data(), static_cast<int>(key.size()));
  }
  return key;
}

StampGate::StampGate(std::string_view link_token) : mac_(keyed_hmac(stamp_key(link_token))) {}

bool StampGate::verify_stamp(std::string_view stamp, std::string_view frame_text) {
  // 64 digits is exactly what decodes to a 32-byte tag; the length is public,
  // so checking it first gives nothing away.
  StampTag claimed{};
  if (!mac_ || stamp.size() != claimed.size() * 2 || !decode_hex_into(stamp, claimed)) {
    return false;
  }
  ++verifications_;
  // Restarting without a key goes back to the keyed state of the first init.
  if (EVP_MAC_init(mac_.get(), nullptr, 0, nullptr) != 1) return false;
  const auto tag = tag_of(mac_.get(), frame_text);
  return tag && CRYPTO_memcmp(tag->data(), claimed.data(), claimed.size()) == 0;
}

std::optional<std::string_view> StampGate::open_stamped(std::string_view line) {
  line = trim(line);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view frame_text = line.substr(space + 1);
  if (!verify_stamp(line.substr(0, space), frame_text)) return std::nullopt;
  return frame_text;
}

}  // namespace kelto

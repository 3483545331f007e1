// hash: SHA-256 and HMAC-SHA256, the standard constructions, from the
// operating system's own crypto library: libcrypto on Linux
// (hash_linux.cpp), CommonCrypto on macOS (hash_darwin.cpp), CNG on Windows
// (hash_windows.cpp); and a comparison of secrets that takes the same time
// wherever they differ.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace kelto {

using Sha256Digest = std::array<unsigned char, 32>;

// None only when the crypto library fails.
std::optional<Sha256Digest> sha256(std::string_view bytes);

// HMAC-SHA256 under one key, set up once: where the library keeps a keyed
// state (libcrypto, CNG), each tag then costs the hashes of the message
// alone; CommonCrypto keys afresh for each. Tagging updates the keyed state:
// one thread at a time.
class HmacSha256 {
 public:
  explicit HmacSha256(std::span<const unsigned char> key);
  ~HmacSha256();
  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;

  // The tag of message; none when the crypto library fails, as it does for
  // every message when keying it failed.
  std::optional<Sha256Digest> tag(std::string_view message);

  struct State;

 private:
  std::unique_ptr<State> state_;  // null when keying failed
};

// Whether a and b hold the same bytes, in a time that depends only on
// their lengths.
bool equal_in_constant_time(std::span<const unsigned char> a, std::span<const unsigned char> b);

}  // namespace kelto

/*
 * Computes SHA-256 with one BCryptHash call, and HMAC-SHA256 through a reusable hash object that
 * the constructor keys and each tag feeds and finishes. The two use separate algorithm providers,
 * each opened on first use and shared by later calls. A provider that failed to open holds null,
 * which sha256 and the constructor test before using it.
 */
#include <windows.h>
// bcrypt.h needs the types windows.h declares.
#include <bcrypt.h>

#include <limits>

#include "platform/hash.hpp"

namespace kelto {

namespace {

// NTSTATUS is signed with its severity in the top bits, so errors such as 0xC000000D come out
// negative, and so do warnings; both count as failure here.
bool succeeded(NTSTATUS status) { return status >= 0; }

// An algorithm provider, closed when it goes.
class Provider {
 public:
  explicit Provider(ULONG flags) {
    if (!succeeded(
            ::BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, flags))) {
      handle_ = nullptr;
    }
  }
  ~Provider() {
    if (handle_ != nullptr) ::BCryptCloseAlgorithmProvider(handle_, 0);
  }
  // A copy would close the same handle twice.
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// CNG takes sizes as ULONG and input through non-const pointers it does not
// write through.
PUCHAR input(const void* data) { return static_cast<PUCHAR>(const_cast<void*>(data)); }

// Checked before each cast to ULONG, which is 32 bits: a size of 4294967296 would otherwise become
// 0 and hash as empty input.
bool fits_ulong(std::size_t size) { return size <= std::numeric_limits<ULONG>::max(); }

}  // namespace

std::optional<Sha256Digest> sha256(std::string_view bytes) {
  static const Provider provider(0);
  if (provider.get() == nullptr || !fits_ulong(bytes.size())) return std::nullopt;
  Sha256Digest digest{};
  if (!succeeded(::BCryptHash(provider.get(), nullptr, 0, input(bytes.data()),
                              static_cast<ULONG>(bytes.size()), digest.data(),
                              static_cast<ULONG>(digest.size())))) {
    return std::nullopt;
  }
  return digest;
}

// A reusable hash object keyed once: finishing a tag leaves it keyed and
// empty for the next.
struct HmacSha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

namespace {

// Opened with the HMAC flag, without which the provider makes plain hashes that take no key.
const Provider& hmac_provider() {
  static const Provider provider(BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return provider;
}

}  // namespace

HmacSha256::HmacSha256(std::span<const unsigned char> key) {
  const Provider& provider = hmac_provider();
  if (provider.get() == nullptr || !fits_ulong(key.size())) return;
  auto state = std::make_unique<State>();
  if (!succeeded(::BCryptCreateHash(provider.get(), &state->hash, nullptr, 0, input(key.data()),
                                    static_cast<ULONG>(key.size()), BCRYPT_HASH_REUSABLE_FLAG))) {
    // Null keeps the destructor of state from destroying a hash that was never made; state_ stays
    // null, so tag gives none.
    state->hash = nullptr;
    return;
  }
  state_ = std::move(state);
}

HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

std::optional<Sha256Digest> HmacSha256::tag(std::string_view message) {
  if (!state_ || !fits_ulong(message.size())) return std::nullopt;
  if (!message.empty() && !succeeded(::BCryptHashData(state_->hash, input(message.data()),
                                                      static_cast<ULONG>(message.size()), 0))) {
    return std::nullopt;
  }
  Sha256Digest tag{};
  // Finishing also resets the object, which BCRYPT_HASH_REUSABLE_FLAG allows, so the next tag
  // starts under the same key.
  if (!succeeded(::BCryptFinishHash(state_->hash, tag.data(), static_cast<ULONG>(tag.size()), 0))) {
    return std::nullopt;
  }
  return tag;
}

// Every byte is compared, and no branch depends on what they hold.
bool equal_in_constant_time(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  if (a.size() != b.size()) return false;
  // volatile makes the loop carry out each update rather than stop at the first difference. Bytes
  // 0x41 and 0x43 put 0x02 into differ, and no later byte can clear it.
  volatile unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    differ = static_cast<unsigned char>(differ | (a[i] ^ b[i]));
  return differ == 0;
}

}  // namespace kelto

#include "frame/stamp.hpp"

#include "text.hpp"

namespace kelto {

std::optional<StampTag> hmac_sha256(std::span<const unsigned char> key, std::string_view message) {
  return HmacSha256(key).tag(message);
}

namespace {

// Value of each byte as a hex digit, or -1.
constexpr std::array<std::int8_t, 256> HEX_VALUES = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) values[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    values[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(10 + i);
    values[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(10 + i);
  }
  return values;
}();

int hex_value(char c) { return HEX_VALUES[static_cast<unsigned char>(c)]; }

// Decodes pairs of hex digits into out, which must be half of text long.
bool decode_hex_into(std::string_view text, unsigned char* out) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out[i / 2] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

}  // namespace

std::optional<StampKey> stamp_key(std::string_view link_token) { return sha256(link_token); }

std::optional<std::vector<unsigned char>> decode_hex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes(text.size() / 2);
  if (!decode_hex_into(text, bytes.data())) return std::nullopt;
  return bytes;
}

StampGate::StampGate(std::string_view link_token) {
  // Without the key no stamp verifies: never fall back to a key anybody
  // could stamp with.
  if (const auto key = stamp_key(link_token)) mac_.emplace(*key);
}

bool StampGate::verify_stamp(std::string_view stamp, std::string_view frame_text) {
  // 64 digits is exactly what decodes to a 32-byte tag; the length is public,
  // so checking it first gives nothing away.
  StampTag claimed{};
  if (!mac_ || stamp.size() != claimed.size() * 2 || !decode_hex_into(stamp, claimed.data())) {
    return false;
  }
  ++verifications_;
  const auto tag = mac_->tag(frame_text);
  return tag && equal_in_constant_time(*tag, claimed);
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

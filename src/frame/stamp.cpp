#include "frame/stamp.hpp"

#include "text.hpp"

namespace kelto {

std::optional<StampKey> stamp_key(std::string_view link_token) { return sha256(link_token); }

StampGate::StampGate(std::string_view link_token) {
  // Without the key no stamp verifies: never fall back to a key anybody
  // could stamp with.
  if (const auto key = stamp_key(link_token)) mac_.emplace(*key);
}

bool StampGate::verify_stamp(std::string_view stamp, std::string_view frame_text) {
  // 64 digits is exactly what decodes to a 32-byte tag; the length is public,
  // so checking it first gives nothing away.
  StampTag claimed{};
  if (!mac_ || stamp.size() != claimed.size() * 2 || !decode_hex_into(stamp, claimed)) {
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

// Bytes as lower-case hex, for tests and the programs that stand in for a
// host in them.
#pragma once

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

inline std::string to_hex(std::string_view bytes) {
  return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace kelto::testing_util

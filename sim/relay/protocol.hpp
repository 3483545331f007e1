// relay/protocol: what hox-relay.exe, the host program of a Windows
// kelto-shell under Wine, and `hox-sim relay serve` say over one loopback
// TCP connection, one host command per connection. Owns the byte layout and
// its limits; each side does its own I/O. Every number is a big-endian u32.
//
// The relay sends, once: the key (KEY_BYTES characters, HOX_RELAY_KEY as
// set), the number of arguments, then each argument as its length and its
// UTF-8 bytes. The server answers with records, each a kind byte, a length
// and that many bytes: Out and Err carry the command's standard output and
// error as they come, at most CHUNK_BYTES each; one Exit carries the exit
// status (0 to 255) as a u32 and is the last, after which the server
// closes. The relay sends nothing after its request but keeps its end open
// until the Exit: a connection that closes or drops before then ends the
// command, which the server kills with its process group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hoxrelay {

// Set by the server in the environment of the program it serves (and so of
// the relays that program starts): where the server listens on 127.0.0.1,
// and the key a request must open with.
constexpr const char* PORT_VARIABLE = "HOX_RELAY_PORT";
constexpr const char* KEY_VARIABLE = "HOX_RELAY_KEY";
constexpr std::size_t KEY_BYTES = 32;

// Bounds on a request, far above any host command's (a Windows command line
// holds at most 32,767 UTF-16 units, some 96 KiB of UTF-8): a connection
// that claims more is no relay of ours and is closed unread.
constexpr std::uint32_t MAX_ARGS = 4096;
constexpr std::size_t MAX_REQUEST_BYTES = std::size_t{1} << 20;

constexpr std::size_t CHUNK_BYTES = 65536;
constexpr std::size_t HEAD_BYTES = 5;  // kind and length

enum class Kind : unsigned char { Out = 'o', Err = 'e', Exit = 'x' };

inline void put_u32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xff));
  out.push_back(static_cast<char>((value >> 16) & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
  out.push_back(static_cast<char>(value & 0xff));
}

inline std::uint32_t get_u32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The whole request for args, ready to send. The caller keeps within the
// bounds above.
inline std::string request(std::string_view key, const std::vector<std::string>& args) {
  std::string out(key);
  put_u32(out, static_cast<std::uint32_t>(args.size()));
  for (const auto& arg : args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  return out;
}

// A record's kind and length; its bytes follow.
inline std::string record_head(Kind kind, std::uint32_t length) {
  std::string out(1, static_cast<char>(kind));
  put_u32(out, length);
  return out;
}

}  // namespace hoxrelay

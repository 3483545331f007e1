#include "wire.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>

namespace hoxsim {

namespace {

// Two digits for each byte, high half first, so a byte of 10 gives 0a and the length is always 2n.
std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(DIGITS[bytes[i] >> 4]);
    out.push_back(DIGITS[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string escape_attr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Escaping comes first: done after the line breaks are put in, it would escape their angle
// brackets as well.
std::string escape_body(std::string_view text) {
  const std::string escaped = escape_attr(text);
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '\r') {
      // A CR and LF pair makes one break, so CR LF LF makes two. The bound keeps a CR at the very
      // end from looking past it.
      if (i + 1 < escaped.size() && escaped[i + 1] == '\n') ++i;
      out += "<br>";
    } else if (c == '\n') {
      out += "<br>";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string activity_frame(std::string_view owner, bool idle, std::uint64_t since_ms) {
  return fmt::format(R"(<EVENT type="activity" from="{}" state="{}" since="{}"></EVENT>)",
                     escape_attr(owner), idle ? "idle" : "busy", since_ms);
}

// The two optional attributes are left out altogether when not wanted; a seq of 0 is still
// written, as the test is for presence, not value.
std::string io_frame(std::string_view owner, std::string_view kind,
                     std::optional<std::uint64_t> seq, bool truncated, std::string_view body) {
  return fmt::format(R"(<EVENT type="io" from="{}" kind="{}"{}{}>{}</EVENT>)", escape_attr(owner),
                     escape_attr(kind), seq ? fmt::format(R"( seq="{}")", *seq) : "",
                     truncated ? R"( truncated="1")" : "", escape_body(body));
}

// Cuts the raw frame first and escapes each piece after, so no escape written here is split
// between parts. Ten characters in 3 parts give 3, 3 and 4; two characters in 3 parts give 0, 0
// and 2, so early parts can be empty. Zero parts counts as one.
std::vector<std::string> frame_parts(std::string_view frame, std::size_t parts,
                                     std::string_view id) {
  if (parts == 0) parts = 1;
  std::vector<std::string> lines;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top bits and add
    // nothing.
    chars += (static_cast<unsigned char>(frame[i]) & 0xC0) != 0x80;
  }
  std::string_view rest = frame;
  for (std::size_t i = 1; i <= parts; ++i) {
    // Even runs of characters; the last part takes what is left.
    const std::string_view piece = i == parts ? rest : utf8_prefix(rest, chars / parts);
    rest.remove_prefix(piece.size());
    lines.push_back(fmt::format(R"(<EVENT-PART seq="{}/{}" id="{}">{}</EVENT-PART>)", i, parts,
                                escape_attr(id), escape_body(piece)));
  }
  return lines;
}

std::string boundary_frame(std::string_view owner, std::string_view kind, std::uint64_t seq) {
  return fmt::format(R"(<EVENT type="boundary" from="{}" kind="{}" seq="{}"></EVENT>)",
                     escape_attr(owner), escape_attr(kind), seq);
}

std::string command_frame(std::string_view owner, std::string_view op, std::string_view args_json) {
  return fmt::format(R"(<EVENT type="shell_command" from="{}" op="{}">{}</EVENT>)",
                     escape_attr(owner), escape_attr(op), escape_body(args_json));
}

// The HMAC key is the SHA-256 of the token's characters as written, not of the bytes its hex
// stands for. The result is 64 lowercase hex digits.
std::string stamp(std::string_view token, std::string_view frame) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> key{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), key.data());
  std::array<unsigned char, EVP_MAX_MD_SIZE> tag{};
  unsigned int tag_len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(frame.data()), frame.size(), tag.data(),
           &tag_len) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return to_hex(tag.data(), tag_len);
}

// The stamp covers the frame but not the space, and as hex has no spaces, the first one ends the
// stamp.
std::string stamped_line(std::string_view token, std::string_view frame) {
  return stamp(token, frame) + " " + std::string(frame);
}

// Gives 32 hex digits from 16 random bytes, and throws rather than return a predictable token. The
// relay server takes its connection key from here too.
std::string fresh_token() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for a link token");
  }
  return to_hex(bytes.data(), bytes.size());
}

// The sizes must match first, because CRYPTO_memcmp reads that many bytes from both. Its time does
// not tell where the first difference lies.
bool same_token(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Cuts only where a new character starts, so a multi-byte one stays whole: with a limit of 2, a
// one-byte then a two-byte character give 3 bytes. The result is a view into the caller's text and
// must not outlive it.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) {  // a character starts here
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

}  // namespace hoxsim

// frame: turns one line of host output into a typed frame.
// Owns the line grammar, entity unescaping, the link-stamp gate and the
// shell-command verbs with their refusals. All I/O lives elsewhere. Instants
// are ms since the Unix epoch. Nothing here throws, whatever the input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "machine.hpp"

namespace kelto {

// ---- grammar and unescaping ----

struct FrameParts {
  std::string_view head;  // raw, still escaped; starts after `<EVENT`
  std::string_view body;  // raw, still escaped
  bool operator==(const FrameParts&) const = default;
};

std::optional<FrameParts> split_frame(std::string_view text);
std::optional<std::string> frame_attr(std::string_view head, std::string_view name);
std::string unescape_attr(std::string_view text);
std::string unescape_body(std::string_view text);

// ---- link stamps ----

// HMAC key of the stamps: SHA-256 of the link token's bytes. Work it out once
// per token and pass it to every relayed decoder.
using StampKey = std::array<unsigned char, 32>;
using StampTag = std::array<unsigned char, 32>;
StampKey stamp_key(std::string_view link_token);
// HMAC-SHA256 of message under key; none only if the crypto library fails.
// The keyed state is kept between calls, so repeated use of one key costs
// one hash of the message and one of the inner digest.
std::optional<StampTag> hmac_sha256(std::span<const unsigned char> key, std::string_view message);
std::optional<std::vector<unsigned char>> decode_hex(std::string_view text);
bool verify_stamp(std::string_view stamp, std::string_view frame_text, const StampKey& key);
// The frame text after the stamp, only when the stamp verifies under key.
std::optional<std::string_view> open_stamped(std::string_view line, const StampKey& key);

// ---- decoders ----

struct BoundaryFrame {
  std::string kind;
  bool operator==(const BoundaryFrame&) const = default;
};

struct IoFrame {
  std::string kind;
  std::optional<std::uint64_t> seq;  // never a defaulted 0
  bool truncated = false;
  std::string body;
  bool operator==(const IoFrame&) const = default;
};

// Activity frames are not stamped; a stamped line is no activity frame.
std::optional<ActivityEdge> parse_activity(std::string_view line);
std::optional<BoundaryFrame> parse_boundary(std::string_view line, const StampKey& key);
std::optional<IoFrame> parse_io(std::string_view line, const StampKey& key);

// ---- shell-command verbs ----

struct Control {
  Steering steering;
  bool operator==(const Control&) const = default;
};
struct Status {
  bool operator==(const Status&) const = default;
};
struct Retire {
  std::vector<std::string> names;
  bool operator==(const Retire&) const = default;
};
struct Reject {
  std::string op;  // the verb exactly as received
  std::string reason;
  bool operator==(const Reject&) const = default;
};
using ShellCommand = std::variant<Control, Classify, Status, Retire, Reject>;

// None unless the line is a stamped shell_command frame with an op.
std::optional<ShellCommand> parse_command(std::string_view line, const StampKey& key);
ShellCommand decode_verb(std::string_view verb, std::string_view args_text);
std::string refusal_text(std::string_view op, std::string_view reason);

}  // namespace kelto

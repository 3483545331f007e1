// frame: turns one line of host output into a typed frame.
// Owns the line grammar, entity unescaping, the link-stamp gate and the
// shell-command verbs with their refusals. All I/O lives elsewhere. Instants
// are ms since the Unix epoch. Nothing here throws, whatever the input.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <memory>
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

using StampKey = std::array<unsigned char, 32>;
using StampTag = std::array<unsigned char, 32>;
// HMAC key of the stamps: SHA-256 of the link token's bytes.
StampKey stamp_key(std::string_view link_token);
// HMAC-SHA256 of message under key, worked out from scratch; none only if
// the crypto library fails.
std::optional<StampTag> hmac_sha256(std::span<const unsigned char> key, std::string_view message);
std::optional<std::vector<unsigned char>> decode_hex(std::string_view text);

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const;
};

// The gate every relayed line passes: checks stamps under one link token.
// Built once from the token; it keeps an HMAC context keyed with the token's
// key, so that a check costs one hash of the frame text and one of the inner
// digest rather than a key setup as well. Checking updates that context: a
// gate serves one thread.
class StampGate {
 public:
  explicit StampGate(std::string_view link_token);

  // Whether stamp is the tag of frame_text under the token.
  bool verify_stamp(std::string_view stamp, std::string_view frame_text);
  // The frame text after the stamp, only when the stamp verifies.
  std::optional<std::string_view> open_stamped(std::string_view line);
  // How many stamps this gate has checked with a MAC. A stamp that has not
  // the form of a tag (64 hex digits) costs no MAC and is not counted.
  std::uint64_t verifications() const { return verifications_; }

 private:
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> mac_;  // keyed with the token's key; null if that failed
  std::uint64_t verifications_ = 0;
};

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

// The type of the frame in a relayed line. `None`: the line holds no typed
// frame under a valid stamp (the stamp fails, no frame follows it, or the
// frame names no type); `Other`: a frame of a type no decoder reads.
enum class RelayedType { None, Boundary, Io, ShellCommand, Other };

// A relayed line opened once: its stamp checked, its frame split and its
// type read. Every relayed decoder reads from this, so a line costs one
// stamp check however many decoders look at it.
struct RelayedLine {
  RelayedType type = RelayedType::None;
  FrameParts frame;  // views into the line; empty when type is None
  bool operator==(const RelayedLine&) const = default;
};
RelayedLine open_relayed(std::string_view line, StampGate& gate);

// Each decoder gives none unless the opened line is of its own type.
std::optional<BoundaryFrame> decode_boundary(const RelayedLine& line);
std::optional<IoFrame> decode_io(const RelayedLine& line);
// The same, opening the line first.
std::optional<BoundaryFrame> parse_boundary(std::string_view line, StampGate& gate);
std::optional<IoFrame> parse_io(std::string_view line, StampGate& gate);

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
std::optional<ShellCommand> decode_command(const RelayedLine& line);
std::optional<ShellCommand> parse_command(std::string_view line, StampGate& gate);
ShellCommand decode_verb(std::string_view verb, std::string_view args_text);
std::string refusal_text(std::string_view op, std::string_view reason);

}  // namespace kelto

// frame: turns one line of host output into a typed frame. Owns the line
// grammar (`<EVENT attrs>body</EVENT>`), attribute lookup, entity unescaping
// and the decoders of activity, boundary and io frames. Relayed lines are
// opened through the stamp gate (frame/stamp.hpp) once; the shell-command
// verbs are frame/verbs.hpp. Instants are ms since the Unix epoch. Nothing
// here throws, whatever the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "activity.hpp"
#include "frame/stamp.hpp"

namespace kelto {

struct FrameParts {
  std::string_view head;  // raw, still escaped; starts after `<EVENT`
  std::string_view body;  // raw, still escaped
  bool operator==(const FrameParts&) const = default;
};

std::optional<FrameParts> split_frame(std::string_view text);
std::optional<std::string> frame_attr(std::string_view head, std::string_view name);
std::string unescape_attr(std::string_view text);
std::string unescape_body(std::string_view text);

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
// frame names no type); `RefusedBoundary`: such a line that still claims
// `type="boundary"` (an activity frame, which needs no stamp, claims
// nothing whatever text it carries); `Other`: a frame of a type no decoder
// reads.
enum class RelayedType { None, RefusedBoundary, Boundary, Io, ShellCommand, Other };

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

}  // namespace kelto

// The relayed decoders with the line opened first, for tests that read one
// line at a time; the program opens each line once and decodes by its type.
#pragma once

#include <optional>
#include <string_view>

#include "frame/grammar.hpp"
#include "frame/stamp.hpp"
#include "frame/verbs.hpp"

namespace kelto::testing_util {

inline std::optional<BoundaryFrame> parse_boundary(std::string_view line, StampGate& gate) {
  return decode_boundary(open_relayed(line, gate));
}
inline std::optional<IoFrame> parse_io(std::string_view line, StampGate& gate) {
  return decode_io(open_relayed(line, gate));
}
inline std::optional<ShellCommand> parse_command(std::string_view line, StampGate& gate) {
  return decode_command(open_relayed(line, gate));
}

}  // namespace kelto::testing_util

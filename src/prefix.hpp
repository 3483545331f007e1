// prefix: how every message to the agent begins: U+27F3, a space and the
// program's name in bold, so the agent tells the pacer's words from others.
#pragma once

#include <string_view>

namespace kelto {

constexpr std::string_view KELTO_PREFIX = "\u27F3 **kelto**";

}  // namespace kelto

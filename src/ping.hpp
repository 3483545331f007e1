// ping: the nudge text sent to an idle agent. Durations are ms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelto {

// stamp: local wall-clock time of the firing poll, "14:05 2026-07-24".
std::string ping_body(std::uint64_t elapsed_ms, std::string_view stamp);

}  // namespace kelto

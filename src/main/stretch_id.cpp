#include "main/stretch_id.hpp"

#include <unistd.h>

#include <cstdint>

#include "main/clock.hpp"
#include "report.hpp"

namespace kelto {

std::string fresh_stretch_id() { return mint_id(now_ns(), static_cast<std::uint64_t>(::getpid())); }

}  // namespace kelto

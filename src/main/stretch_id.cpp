/*
 * Mints each id from the nanosecond clock and this process's id.
 */
#include "main/stretch_id.hpp"

#include "main/clock.hpp"
#include "main/process.hpp"
#include "report.hpp"

namespace kelto {

std::string fresh_stretch_id() { return mint_id(now_ns(), process_id()); }

}  // namespace kelto

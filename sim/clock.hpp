// clock: the wall clock and the ways hox-sim writes an instant.
// Instants are ms since the Unix epoch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace hoxsim {

std::uint64_t now_ms();
// 14:05:09 in local time.
std::string local_clock(std::uint64_t ms);
// 2026-07-24T11:57:04Z, as the digest stamps its entries.
std::string iso_utc(std::uint64_t ms);
// +m:ss from from_ms to at_ms (+h:mm:ss past an hour); +0:00 when at_ms is
// earlier.
std::string offset_text(std::uint64_t from_ms, std::uint64_t at_ms);

// Checks done, then again every every_ms, until it holds or limit_ms have
// passed; whether it held. The one way hox-sim waits for something another
// process does.
bool wait_until(const std::function<bool()>& done, std::uint64_t limit_ms, std::uint64_t every_ms);

}  // namespace hoxsim

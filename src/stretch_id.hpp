// stretch_id: the ids of stretch boards: six characters of an alphabet
// without look-alikes, drawn by SplitMix64 from the clock and the process id
// so that two residents started in the same instant still differ. The
// caller passes both in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelto {

constexpr std::string_view ID_ALPHABET = "23456789abcdefghijkmnpqrstuvwxyz";

// Six characters of ID_ALPHABET from SplitMix64 over the clock and the pid.
std::string mint_id(std::uint64_t now_ns, std::uint64_t pid);

}  // namespace kelto

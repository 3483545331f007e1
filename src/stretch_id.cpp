/*
 * Makes a short id by mixing a clock reading and a process id into one seed.
 */
#include "stretch_id.hpp"

namespace kelto {

namespace {

constexpr std::uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15;

std::uint64_t splitmix64_next(std::uint64_t& state) {
  state += GOLDEN_GAMMA;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

}  // namespace

std::string mint_id(std::uint64_t now_ns, std::uint64_t pid) {
  std::uint64_t state = now_ns ^ (pid << 32) ^ GOLDEN_GAMMA;
  std::string id;
  // The low five bits, 0 to 31, index the 32 characters of ID_ALPHABET.
  for (int i = 0; i < 6; ++i) id += ID_ALPHABET[splitmix64_next(state) & 31];
  return id;
}

}  // namespace kelto

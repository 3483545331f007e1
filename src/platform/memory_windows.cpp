#include "platform/memory.hpp"

namespace kelto {

// The Windows heap already gives each block past its threshold for large
// blocks (under a mebibyte) an allocation of its own from the system, and
// releases it when the block is freed.
void give_back_blocks_from(std::size_t /*bytes*/) {}

}  // namespace kelto

#include "platform/memory.hpp"

namespace kelto {

// macOS's malloc gives a block past its large-block size (about 128 KiB) a
// mapping of its own; a freed one it may keep a while for reuse, marked
// reusable, which the system takes back as it needs. It has no threshold to
// set: nothing to ask.
void give_back_blocks_from(std::size_t /*bytes*/) {}

}  // namespace kelto

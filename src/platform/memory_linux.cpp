#include <malloc.h>

#include <algorithm>
#include <climits>

#include "platform/memory.hpp"

namespace kelto {

// Such a block gets a mapping of its own, unmapped when it is freed. Left
// to itself glibc raises that threshold to the size of each larger block
// freed (up to 32 MiB): after one flood the next floods' blocks would come
// from the heap, which keeps them.
void give_back_blocks_from(std::size_t bytes) {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<std::size_t>(bytes, INT_MAX)));
}

}  // namespace kelto

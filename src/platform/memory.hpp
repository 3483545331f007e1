// memory: whether the memory the process frees goes back to the system.
// memory_linux.cpp asks glibc's malloc, which keeps what was freed for
// later use; memory_darwin.cpp and memory_windows.cpp have nothing to do.
#pragma once

#include <cstddef>

namespace kelto {

// From now on, for the whole process, each block of at least bytes goes
// back to the system as soon as it is freed, rather than staying with the
// process for later use.
void give_back_blocks_from(std::size_t bytes);

}  // namespace kelto

#include <unistd.h>

#include "platform/spawn_posix.hpp"

namespace kelto {

// glibc (2.34 and later) closes them in the child with close_range, or, on
// a kernel without it, one by one as /proc/self/fd lists them; a child
// that cannot close them fails to start rather than inherit them.
bool close_the_rest(posix_spawn_file_actions_t& actions, short& /*flags*/) {
  return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
}

}  // namespace kelto

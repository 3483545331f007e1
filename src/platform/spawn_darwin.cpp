#include <spawn.h>

#include "platform/spawn_posix.hpp"

namespace kelto {

// macOS has no file action that closes the rest: its own spawn flag closes
// in the child every descriptor the file actions do not name, the standard
// streams they set being the only ones they name.
bool close_the_rest(posix_spawn_file_actions_t& /*actions*/, short& flags) {
  flags = static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
  return true;
}

}  // namespace kelto

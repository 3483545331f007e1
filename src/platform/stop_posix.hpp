// stop on POSIX: what a wait polls so that a termination signal ends it at
// once. For the platform's own files only.
#pragma once

#include <signal.h>

#include "platform/stop.hpp"

namespace kelto {

struct StopListener::Native {
  // The read end of the listener's self-pipe: each termination signal writes a
  // byte to it, so a poll that watches it ends at once, however shortly
  // before the poll began the signal came. -1 when no pipe could be made.
  int wake_fd = -1;
  int wake_write = -1;
  // What the listener replaced, given back when it goes.
  struct sigaction old_actions[3];
  struct sigaction old_pipe;
};

// Empties the self-pipe once a poll found wake_fd readable, so that it
// never fills up; the request itself stays (StopListener::stopped).
void drain_wakes(const StopListener::Native& native);

}  // namespace kelto

// stop on POSIX: what a host run waits with so that a termination signal
// cuts it short. For the platform's own files only.
#pragma once

#include <signal.h>

#include "platform/stop.hpp"

namespace kelto {

struct StopGate::Native {
  // The mask to wait with: everything the process blocks but the
  // termination signals, which are blocked everywhere else.
  sigset_t sleep_mask;
  // What the gate replaced, given back when it goes.
  sigset_t old_mask;
  struct sigaction old_actions[3];
  struct sigaction old_pipe;
};

}  // namespace kelto

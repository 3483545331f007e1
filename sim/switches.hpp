// switches: how a person makes the host misbehave and vary its output for
// the tests (raw relayed lines under any stamp, refusals on either stream,
// chatter between frames, a digest window), and what it reads of the
// host's state for tests and the demo.
#pragma once

#include "cli.hpp"

namespace hoxsim {

// Each takes the words after its command name.
int inject(Args args);
int refusals(Args args);
int chatter(Args args);
int digest(Args args);
int wait_drained(Args args);
int status();
int token();
int show_log();

}  // namespace hoxsim

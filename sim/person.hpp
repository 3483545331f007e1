// person: the commands a person runs to play the owner and the agent.
// Starts a host, spawns and tears down the instance, relays the owner's
// verbs, makes the agent go idle, busy, speak or reset, and sets faults;
// also reads the host's state for tests and the demo.
#pragma once

#include "cli.hpp"

namespace hoxsim {

// Each takes the words after its command name.
int start(Args args);
int shell(Args args);
int agent(Args args);
int inject(Args args);
int refusals(Args args);
int chatter(Args args);
int digest(Args args);
int wait_drained(Args args);
int status();
int token();
int show_log();

}  // namespace hoxsim

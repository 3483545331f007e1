// agent: a person playing the agent: it goes idle or busy (back-dated on
// request), says an output, which goes into the digest and is relayed as a
// frame, or has its context reset.
#pragma once

#include "cli.hpp"

namespace hoxsim {

// Takes the words after its command name.
int agent(Args args);

}  // namespace hoxsim

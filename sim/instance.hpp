// instance: the life of the instance the host runs: a person starts a host
// for an owner, spawns kelto-shell (on a host that plays Linux, or under
// Wine beside its relay server on one that plays Windows), relays the
// owner's verbs to it and tears it down.
#pragma once

#include "cli.hpp"

namespace hoxsim {

// Each takes the words after its command name.
int start(Args args);
int shell(Args args);

}  // namespace hoxsim

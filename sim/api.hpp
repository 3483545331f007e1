// api: the host commands that kelto-shell runs.
// bind-shell, drive-poll, api poll, digest and send, answered from the host
// folder as the host would answer them, with the faults a person asked for.
#pragma once

#include "cli.hpp"

namespace hoxsim {

// `hox-sim api ...`: the words after `api`.
int api(Args args);
// `hox-sim send ...`: the words after `send`.
int send(Args args);

}  // namespace hoxsim

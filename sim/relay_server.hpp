// relay_server: the Linux side of the relay through which a Windows
// kelto-shell under Wine reaches this host. `hox-sim relay serve` listens on
// an ephemeral port of 127.0.0.1 and, for each connection from
// hox-relay.exe, runs `hox-sim <args>` exactly as given (host commands only,
// so the strict table in api.cpp judges them) as a child in a process group
// of its own, streams its standard output and error back as they come, then
// its exit status. A connection that drops first, as when kelto-shell kills
// the relay at its timeout, kills the child with its group. Given a program
// (`shell spawn` gives the Windows instance under wine), the server starts
// it with the port and key in its environment and serves until it ends,
// then notes in the host folder how it ended. relay/protocol.hpp has the
// bytes; durations are ms.
#pragma once

#include "cli.hpp"

namespace hoxsim {

// `hox-sim relay ...`: the words after `relay`.
int relay_command(Args args);

}  // namespace hoxsim

// inbox: what the agent received, as the person reads it.
// Lists, follows or waits for the messages and host notices in the feed,
// and moves the feed's read cursor for `inbox --next`.
#pragma once

#include "cli.hpp"

namespace hoxsim {

// `hox-sim inbox ...`: the words after `inbox`.
int inbox(Args args);

}  // namespace hoxsim

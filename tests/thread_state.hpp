// Whether a thread of this process sleeps in a call that waits, as each
// POSIX system tells it (thread_state_linux.cpp, thread_state_darwin.cpp).
// For tests only.
#pragma once

#include <cstdint>

namespace kelto::testing_util {

// A thread of this process, as its system names it.
using ThreadId = std::uint64_t;

// The calling thread.
ThreadId this_thread_id();
// Whether the thread is asleep in a call that waits (poll, read, sleep), as
// a stop listener's sleep is once it has begun.
bool asleep(ThreadId thread);

}  // namespace kelto::testing_util

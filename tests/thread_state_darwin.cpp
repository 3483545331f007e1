// A thread's state on macOS: Mach's thread_info, on the thread's port.
#include <mach/mach.h>
#include <pthread.h>

#include "thread_state.hpp"

namespace kelto::testing_util {

// The port stays the thread's while it runs, and this process holds no
// reference of its own to give back.
ThreadId this_thread_id() { return ::pthread_mach_thread_np(::pthread_self()); }

// A thread asleep in a call that waits is TH_STATE_WAITING.
bool asleep(ThreadId thread) {
  thread_basic_info_data_t info{};
  mach_msg_type_number_t count = THREAD_BASIC_INFO_COUNT;
  return ::thread_info(static_cast<thread_act_t>(thread), THREAD_BASIC_INFO,
                       reinterpret_cast<thread_info_t>(&info), &count) == KERN_SUCCESS &&
         info.run_state == TH_STATE_WAITING;
}

}  // namespace kelto::testing_util

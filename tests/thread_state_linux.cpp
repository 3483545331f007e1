// A thread's state on Linux: /proc/self/task/<tid>/stat.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "thread_state.hpp"

namespace kelto::testing_util {

ThreadId this_thread_id() { return static_cast<ThreadId>(::gettid()); }

// A thread asleep in a call that waits is in state S.
bool asleep(ThreadId thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string text{std::istreambuf_iterator<char>(stat), {}};
  // The state follows the name, which is in parentheses and may hold any.
  const auto name_end = text.rfind(')');
  return name_end != std::string::npos && text.size() > name_end + 2 && text[name_end + 2] == 'S';
}

}  // namespace kelto::testing_util

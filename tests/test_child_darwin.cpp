// How far a process has got with ending, on macOS: the kernel's process
// table, read through sysctl, tells.
#include <sys/proc.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include "test_child.hpp"

namespace kelto::testing_util {

// Gone, a zombie, or marked as working on its exit (P_WEXIT, which the
// kernel sets as the process takes a SIGKILL). A SIGKILL sent but not yet
// taken shows nowhere here: the tests wait for the end of a killed process
// with a deadline, which covers that moment.
bool ended(ProcessId id) {
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(id)};
  kinfo_proc info{};
  std::size_t size = sizeof info;
  if (::sysctl(name, 4, &info, &size, nullptr, 0) != 0 || size == 0) return true;
  return info.kp_proc.p_stat == SZOMB || (info.kp_proc.p_flag & P_WEXIT) != 0;
}

}  // namespace kelto::testing_util

// What the tests ask of the processes they start, on Windows: a process
// handle is signalled once the process has ended.
#include <windows.h>

#include <cstdint>

#include "platform/stop_windows.hpp"
#include "test_child.hpp"

namespace kelto::testing_util {

std::string test_child() { return KELTO_TEST_CHILD; }

// Wine marks a process that a kill (TerminateProcess, TerminateJobObject)
// ended as ended before the kill returns; Windows ends it a moment after,
// when a process killed just now may still count as running.
bool ended(ProcessId id) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return true;
  const bool signalled = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return signalled;
}

// A process that ended leaves nothing to wait for here.
bool reaped(ProcessId id) { return ended(id); }

void end_process(ProcessId id) {
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
}

// The console's own thread calls the handler; the caller's stands in for it.
void request_stop() { on_console_event(CTRL_C_EVENT); }

Inheritables::Inheritables() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const auto value = [](HANDLE handle) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  };
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    held_.push_back({"a pipe's read end", value(read_end)});
    held_.push_back({"a pipe's write end", value(write_end)});
  }
  const HANDLE null =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null != INVALID_HANDLE_VALUE) held_.push_back({"the null device", value(null)});
}

Inheritables::~Inheritables() {
  for (const Held& held : held_) {
    ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(held.value)));
  }
}

}  // namespace kelto::testing_util

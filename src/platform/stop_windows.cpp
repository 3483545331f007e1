#include "platform/stop_windows.hpp"

#include <atomic>

namespace kelto {

namespace {

// The listener's event, for the handler, which runs on a thread of its own.
std::atomic<HANDLE> stop_event{nullptr};

}  // namespace

BOOL WINAPI on_console_event(DWORD event) {
  const HANDLE target = stop_event.load();
  if (target == nullptr) return FALSE;  // no listener: the default handling ends the process
  ::SetEvent(target);
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends as soon as this handler returns: wait here for the
      // loop to finish and exit, which ends this thread too. The system
      // gives up after a few seconds whatever happens.
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return TRUE;  // Ctrl-C, Ctrl-Break: the loop ends on its own
  }
}

StopListener::StopListener() : native_(std::make_unique<Native>()) {
  native_->stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_event.store(native_->stop_event);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Gives the process back as it was, so that a test can make a listener of its
// own after another.
StopListener::~StopListener() {
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  stop_event.store(nullptr);
  if (native_->stop_event != nullptr) ::CloseHandle(native_->stop_event);
}

bool StopListener::stopped() const {
  return native_->stop_event != nullptr &&
         ::WaitForSingleObject(native_->stop_event, 0) == WAIT_OBJECT_0;
}

void StopListener::sleep_ms(std::uint64_t ms) const {
  const DWORD wait = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
  if (native_->stop_event == nullptr) {
    ::Sleep(wait);
    return;
  }
  ::WaitForSingleObject(native_->stop_event, wait);
}

}  // namespace kelto

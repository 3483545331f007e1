// stop on Windows: what a host run waits on so that a console control event
// cuts it short. For the platform's own files only.
#pragma once

#include <windows.h>

#include "platform/stop.hpp"

namespace kelto {

struct StopListener::Native {
  // Set by the console control handler, on its own thread, when a stop is
  // requested; manual reset, so every wait after it sees it too.
  HANDLE stop_event = nullptr;
};

// ---- For tests only: they call it to stand in for the console. ----
// The console control handler the listener installs: what Ctrl-C,
// Ctrl-Break or closing the console does.
BOOL WINAPI on_console_event(DWORD event);

}  // namespace kelto

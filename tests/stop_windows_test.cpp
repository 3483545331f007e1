// A console control event ends the loop's sleep at once, as a termination
// signal does on POSIX (entry_posix_test.cpp).
#include "platform/stop_windows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelto {
namespace {

using namespace std::chrono_literals;

TEST(StopListenerWindows, AConsoleEventEndsTheSleepAndHoldsUntilTheListenerGoes) {
  for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
    SCOPED_TRACE(event);
    const StopListener stop;
    EXPECT_FALSE(stop.stopped());
    std::thread console([event] {
      std::this_thread::sleep_for(200ms);
      on_console_event(event);
    });
    const auto start = std::chrono::steady_clock::now();
    stop.sleep_ms(30000);
    const auto slept = std::chrono::steady_clock::now() - start;
    console.join();
    EXPECT_TRUE(stop.stopped());
    EXPECT_LT(slept, 10s);
    stop.sleep_ms(30000);  // returns at once once stopped
  }
  // With no listener, the default handling is left to the system.
  EXPECT_EQ(on_console_event(CTRL_C_EVENT), FALSE);
}

}  // namespace
}  // namespace kelto

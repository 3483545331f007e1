// A console control event ends the loop's sleep at once, as a termination
// signal does on POSIX (entry_posix_test.cpp).
#include "platform/stop_windows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelto {
namespace {

using namespace std::chrono_literals;

// Windows (and Wine) offer no dependable way to see that a thread is
// blocked in a wait. So the event comes 200 ms after the sleeper says it is
// about to sleep, which on most runs lands it inside the wait. On a machine
// so loaded that it lands before the wait begins, the test still holds and
// still means something: the stop event is manual-reset, so the wait then
// returns at once all the same, and a stop that only a wait already begun
// could see would hang the sleep for its 30 s and fail the bound. Either
// order pins that a stop is never lost to the moment it lands.
TEST(StopListenerWindows, AConsoleEventEndsTheSleepAndHoldsUntilTheListenerGoes) {
  for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
    SCOPED_TRACE(event);
    const StopListener stop;
    EXPECT_FALSE(stop.stopped());
    std::atomic<bool> sleeping = false;
    std::thread console([event, &sleeping] {
      while (!sleeping) std::this_thread::yield();
      std::this_thread::sleep_for(200ms);
      on_console_event(event);
    });
    const auto start = std::chrono::steady_clock::now();
    sleeping = true;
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

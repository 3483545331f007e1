// Waiting in a test for something another process or thread makes happen:
// a condition checked again and again until it holds or a deadline passes.
// A test waits for a condition, never for a time. Shared by the unit and the
// end-to-end tests, on every platform. For tests only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

namespace kelto::testing_util {

// Checks condition until it holds, for up to limit, then once more: success
// as soon as it holds; else a failure that says what was waited for and how
// long. The checks come quickly at first and at most 100 ms apart later, so
// that a condition that holds soon is seen soon and one that is costly to
// check (a process start) is not checked back to back.
template <typename Condition>
::testing::AssertionResult eventually(Condition&& condition, std::chrono::milliseconds limit,
                                      std::string_view what) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (condition()) return ::testing::AssertionSuccess();
    const auto now = Clock::now();
    if (now >= deadline) {
      return ::testing::AssertionFailure() << "waited " << limit.count() << " ms for " << what;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{100});
  }
}

}  // namespace kelto::testing_util

// A termination signal ends the loop's sleep and a host run's wait at once,
// however shortly before the wait it came; as a console control event does
// on Windows (stop_windows_test.cpp).
#include "platform/stop_posix.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "eventually.hpp"
#include "thread_state.hpp"

namespace kelto {
namespace {

using namespace std::chrono_literals;

// Whether the listener's self-pipe wakes a poll that starts after the signal;
// a poll the pipe fails to wake lasts the full 30 s and answers false.
bool wakes_a_later_poll(const StopListener& stop) {
  pollfd wake{stop.native().wake_fd, POLLIN, 0};
  return ::poll(&wake, 1, 30000) == 1 && (wake.revents & POLLIN) != 0;
}

TEST(StopListenerPosix, ASignalBeforeTheWaitStillEndsItAtOnce) {
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    const StopListener stop;
    ASSERT_GE(stop.native().wake_fd, 0);
    EXPECT_FALSE(stop.stopped());
    // The handler runs before raise returns: the signal lands between any
    // check of the flag and the wait that follows it.
    ASSERT_EQ(::raise(signo), 0);
    EXPECT_TRUE(stop.stopped());
    EXPECT_TRUE(wakes_a_later_poll(stop));
    const auto start = std::chrono::steady_clock::now();
    stop.sleep_ms(30000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

TEST(StopListenerPosix, ASignalEndsTheSleepAndHoldsUntilTheListenerGoes) {
  {
    const StopListener stop;
    // Blocked in this thread, the signal is handled on the other one: no
    // interrupted call ends the sleep, only the listener's pipe can.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t was;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &was), 0);
    const testing_util::ThreadId sleeper = testing_util::this_thread_id();
    std::thread signaller([&term, sleeper] {
      ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
      // Raised once the sleep has begun; should it not begin, raised anyway,
      // and the sleep that follows must still end at once.
      EXPECT_TRUE(testing_util::eventually([sleeper] { return testing_util::asleep(sleeper); }, 10s,
                                           "the listener's sleep to begin"));
      ::raise(SIGTERM);
    });
    const auto start = std::chrono::steady_clock::now();
    stop.sleep_ms(30000);
    const auto slept = std::chrono::steady_clock::now() - start;
    signaller.join();
    ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
    EXPECT_TRUE(stop.stopped());
    EXPECT_LT(slept, 10s);
    // Drained by the sleep, the request still holds.
    const auto again = std::chrono::steady_clock::now();
    stop.sleep_ms(30000);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 10s);
  }
  // A new listener starts with no request and an empty pipe.
  const StopListener fresh;
  EXPECT_FALSE(fresh.stopped());
  pollfd wake{fresh.native().wake_fd, POLLIN, 0};
  EXPECT_EQ(::poll(&wake, 1, 0), 0);
}

TEST(StopListenerPosix, ASignalFindingThePipeFullNeitherBlocksNorIsLost) {
  const StopListener stop;
  // Filled a byte at a time while it has room, so that these writes never
  // block: a handler that waited on a full pipe would hang the raise below.
  pollfd room{stop.native().wake_write, POLLOUT, 0};
  const char byte = 0;
  while (::poll(&room, 1, 0) == 1 && ::write(stop.native().wake_write, &byte, 1) == 1) {
  }
  for (const int signo : {SIGHUP, SIGTERM}) ASSERT_EQ(::raise(signo), 0);
  EXPECT_TRUE(stop.stopped());
  EXPECT_TRUE(wakes_a_later_poll(stop));
  drain_wakes(stop.native());
  pollfd wake{stop.native().wake_fd, POLLIN, 0};
  EXPECT_EQ(::poll(&wake, 1, 0), 0) << "drained";
}

}  // namespace
}  // namespace kelto

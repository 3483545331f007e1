// Checks the runner tests make of a run, and how a failing check shows one.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>

#include "platform/host_run.hpp"

namespace kelto {

// What a failing check shows of a run.
inline void PrintTo(const HostRun& run, std::ostream* os) {
  *os << "{out " << ::testing::PrintToString(run.out) << ", err "
      << ::testing::PrintToString(run.err) << (run.ok ? ", ok" : "")
      << (run.timed_out ? ", timed out" : "") << (run.stopped ? ", stopped" : "")
      << (run.cut ? ", cut" : "") << (run.not_started ? ", not started" : "") << "}";
}

namespace testing_util {

// A run a flood cut short (cut), or one that printed just under the cap:
// it never ran into the timeout, and neither stream kept more than cap.
inline void expect_flood_ending(const HostRun& run, bool cut, std::size_t cap) {
  EXPECT_EQ(run.cut, cut);
  EXPECT_EQ(run.ok, !cut);
  EXPECT_FALSE(run.timed_out);
  EXPECT_LE(run.out.size(), cap);
  EXPECT_LE(run.err.size(), cap);
}

}  // namespace testing_util
}  // namespace kelto

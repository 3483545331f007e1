// Checks both platforms' runner tests make of a run.
#pragma once

#include <cstddef>

#include <gtest/gtest.h>

#include "platform/host_run.hpp"

namespace kelto::testing_util {

// A run a flood cut short (cut), or one that printed just under the cap:
// it never ran into the timeout, and neither stream kept more than cap.
inline void expect_flood_ending(const HostRun& run, bool cut, std::size_t cap) {
  EXPECT_EQ(run.cut, cut);
  EXPECT_EQ(run.ok, !cut);
  EXPECT_FALSE(run.timed_out);
  EXPECT_LE(run.out.size(), cap);
  EXPECT_LE(run.err.size(), cap);
}

}  // namespace kelto::testing_util

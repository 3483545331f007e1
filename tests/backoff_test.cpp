#include "backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelto {
namespace {

std::vector<std::uint64_t> waits(Backoff& backoff, int count) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < count; ++i) out.push_back(backoff.next());
  return out;
}

TEST(Backoff, DoublesFromTheFirstWaitUpToTheCapAndStartsOverAfterAReset) {
  Backoff retry = RETRY_BACKOFF;
  EXPECT_EQ(waits(retry, 8),
            (std::vector<std::uint64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  // However long a fault lasts, the wait stays at the cap.
  for (int i = 0; i < 200; ++i) (void)retry.next();
  EXPECT_EQ(retry.next(), 30000u);
  retry.reset();
  EXPECT_EQ(waits(retry, 3), (std::vector<std::uint64_t>{1000, 2000, 4000}));

  // A cap that no doubling reaches exactly, and one below the first wait.
  Backoff odd{300, 1000};
  EXPECT_EQ(waits(odd, 4), (std::vector<std::uint64_t>{300, 600, 1000, 1000}));
  Backoff capped{5000, 2000};
  EXPECT_EQ(waits(capped, 2), (std::vector<std::uint64_t>{2000, 2000}));
}

}  // namespace
}  // namespace kelto

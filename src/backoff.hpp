// backoff: how long to wait before trying again something that keeps
// failing, or keeps bringing nothing: a first wait, then twice the last
// one, never more than a cap. Soon after a fault that passes, rarely under
// one that stays. Owns only the waits; the caller keeps the instants and
// decides what a try is.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kelto {

struct Backoff {
  std::uint64_t first_ms = 0;
  std::uint64_t cap_ms = 0;
  std::uint64_t wait_ms = 0;  // the wait handed out last; 0 before the first

  // The wait before the next try: first_ms after the first failure, then
  // twice the last wait, at most cap_ms.
  std::uint64_t next() {
    wait_ms = std::min(wait_ms == 0 ? first_ms : wait_ms * 2, cap_ms);
    return wait_ms;
  }
  // A try worked: the next failure starts from first_ms again.
  void reset() { wait_ms = 0; }

  bool operator==(const Backoff&) const = default;
};

// The resident's retries, of a bind the host failed and of a save the disk
// refused: 1 s, 2 s, 4 s, ... at most 30 s.
constexpr Backoff RETRY_BACKOFF{1000, 30000};

}  // namespace kelto

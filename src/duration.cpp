#include "duration.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace kelto {

std::string humanize(std::uint64_t duration_ms) {
  const std::uint64_t s = duration_ms / 1000;
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m", s / 60);
  return fmt::format("{}h{}m", s / 3600, (s % 3600) / 60);
}

std::string humanize_days(std::uint64_t duration_ms) {
  constexpr std::uint64_t HOUR_SECS = 3600;
  constexpr std::uint64_t DAY_SECS = 24 * HOUR_SECS;
  const std::uint64_t s = duration_ms / 1000;
  if (s < DAY_SECS) return humanize(duration_ms);
  return fmt::format("{}d {}h", s / DAY_SECS, (s % DAY_SECS) / HOUR_SECS);
}

std::string precise_duration(std::uint64_t secs) {
  const std::uint64_t h = secs / 3600;
  const std::uint64_t m = (secs % 3600) / 60;
  const std::uint64_t r = secs % 60;
  if (h == 0 && m == 0) return fmt::format("{}s", r);
  std::string out = h == 0 ? "" : fmt::format("{}h", h);
  // Once hours are shown, a zero minute is kept when seconds follow it.
  if (m != 0 || (h != 0 && r != 0)) out += fmt::format("{}m", m);
  if (r != 0) out += fmt::format("{}s", r);
  return out;
}

std::uint64_t round_mean_secs(double mean_secs) {
  if (std::isnan(mean_secs) || mean_secs <= 0.0) return 0;
  // Halves away from zero, worked out here: some C libraries' round adds
  // 0.5 and truncates, which takes 0.49999999999999994 up to 1. The
  // fraction of a double is exact.
  double rounded = std::floor(mean_secs);
  if (mean_secs - rounded >= 0.5) rounded += 1.0;
  // 2^64 is exactly representable; anything at or past it saturates.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace kelto

#include "cli.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <limits>

namespace hoxsim {

void fail(std::string text, int status) { throw Failure{std::move(text), status}; }

std::string Args::pop() {
  if (words.empty()) fail("missing argument (see hox-sim --help)", 2);
  std::string w = words.front();
  words.erase(words.begin());
  return w;
}

std::optional<std::string> Args::option(std::string_view flag) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == flag) {
      // The word after the flag is its value whatever it looks like, even another option.
      if (i + 1 >= words.size()) fail(fmt::format("{} needs a value", flag), 2);
      std::string v = words[i + 1];
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                  words.begin() + static_cast<std::ptrdiff_t>(i + 2));
      return v;
    }
  }
  return std::nullopt;
}

bool Args::flag(std::string_view name) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == name) {
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

std::string Args::rest_joined() const {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::optional<std::uint64_t> parse_uint(std::string_view text) {
  // Nineteen nines still fit in 64 bits, so the loop needs no overflow check; leading zeros count
  // towards the 19.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

namespace {

// a * b, or the largest value when that overflows.
std::uint64_t times_saturated(std::uint64_t a, std::uint64_t b) {
  // Dividing first tests the product without computing it: with b = 3600000, an a above
  // 5124095576030 saturates.
  if (b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

}  // namespace

std::uint64_t parse_duration_ms(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    std::uint64_t ms;
  };
  static constexpr Unit UNITS[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}};
  for (const auto& u : UNITS) {
    // A suffix counts only with digits alone before it: 1500ms also ends in s, but 1500m is no
    // number, so it cannot pass for seconds.
    if (text.size() > u.suffix.size() && text.ends_with(u.suffix)) {
      if (const auto n = parse_uint(text.substr(0, text.size() - u.suffix.size()))) {
        return times_saturated(*n, u.ms);
      }
    }
  }
  if (const auto n = parse_uint(text)) return times_saturated(*n, 1000);
  fail(fmt::format("not a duration: {} (write 90s, 2m, 1h or 1500ms)", text), 2);
}

}  // namespace hoxsim

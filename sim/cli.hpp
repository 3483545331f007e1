// cli: reading the words of a hox-sim command line.
// Owns the word list, the failure that ends a command with an exit status,
// and the number and duration forms people type. Durations are ms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoxsim {

// Ends the command: main prints "hox-sim: <text>" on standard error and
// exits with status.
struct Failure {
  std::string text;
  int status = 1;
};

[[noreturn]] void fail(std::string text, int status = 1);

struct Args {
  std::vector<std::string> words;

  bool empty() const { return words.empty(); }
  std::string front() const { return words.empty() ? "" : words.front(); }
  // Removes and returns the first word; fails when there is none.
  std::string pop();
  // Removes `flag VALUE` wherever it is; the value, or none.
  std::optional<std::string> option(std::string_view flag);
  // Removes a bare `flag` wherever it is; whether it was there.
  bool flag(std::string_view name);
  std::string rest_joined() const;
};

// Decimal digits only, at most 19 of them.
std::optional<std::uint64_t> parse_uint(std::string_view text);

// 90s, 2m, 1h, 1500ms or a bare number of seconds, saturating at the
// largest value; fails with status 2 on anything else.
std::uint64_t parse_duration_ms(std::string_view text);

}  // namespace hoxsim

#include "child/steps.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "hex.hpp"

namespace kelto::test_child {

namespace {

Stream stream(std::string_view name) { return name == "err" ? Stream::Err : Stream::Out; }

std::string bytes_of(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::uint64_t number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// `<word> <n>` and a line end.
std::string numbered(std::string_view word, std::uint64_t n) {
  std::string line(word);
  line.append(" ").append(std::to_string(n)).append("\n");
  return line;
}

// text again and again, n bytes in all, or forever; false when a write
// failed.
bool flood(Stream to, const std::string& n, const std::string& text) {
  const bool forever = n == "forever";
  std::uint64_t left = forever ? 0 : number(n);
  std::string block;
  while (!text.empty() && block.size() < (1 << 16)) block += text;
  if (block.empty()) return true;
  while (forever || left > 0) {
    const std::size_t take = forever ? block.size() : std::min<std::size_t>(left, block.size());
    if (!write_all(to, std::string_view(block).substr(0, take))) return false;
    left -= forever ? 0 : take;
  }
  return true;
}

}  // namespace

int run(const std::vector<std::string>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    const auto operand = [&](std::size_t n) {
      return i + n < steps.size() ? steps[i + n] : std::string();
    };
    if (step == "out" || step == "err") {
      write_all(stream(step), operand(1));
      i += 1;
    } else if (step == "hex") {
      write_all(stream(operand(1)), bytes_of(operand(2)));
      i += 2;
    } else if (step == "flood") {
      if (!flood(stream(operand(1)), operand(2), operand(3))) return WRITE_FAILED;
      i += 3;
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(number(operand(1))));
      i += 1;
    } else if (step == "exit") {
      return static_cast<int>(std::strtol(operand(1).c_str(), nullptr, 10));
    } else if (step == "stdin") {
      const auto bytes = read_input();
      write_all(Stream::Out, bytes ? numbered("stdin", *bytes) : "stdin none\n");
    } else if (step == "args") {
      for (std::size_t a = i + 1; a < steps.size(); ++a) {
        write_all(Stream::Out, testing_util::to_hex(steps[a]) + "\n");
      }
      return 0;
    } else if (step == "pid") {
      write_all(Stream::Err, numbered("pid", own_id()));
    } else if (step == "holder" || step == "daemon") {
      const bool holder = step == "holder";
      const std::uint64_t id = start_copy(operand(1), holder);
      write_all(Stream::Err, numbered(holder ? "grandchild" : "daemon", id));
      i += 1;
    } else if (step == "touch") {
      const std::string& path = operand(1);
      std::ofstream made(std::filesystem::path(std::u8string(path.begin(), path.end())));
      if (!made) return CANNOT;
      i += 1;
    } else if (step == "inherited") {
      const std::uint64_t value = number(operand(1));
      if (holds_parents(value)) write_all(Stream::Out, numbered("inherited", value));
      i += 1;
    } else if (const auto took = own_step(steps, i)) {
      i += *took;
    } else {
      return UNKNOWN_STEP;
    }
  }
  return 0;
}

}  // namespace kelto::test_child

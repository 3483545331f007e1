// A fresh private folder under the system's temporary folder, removed with
// everything in it when the value goes. For tests only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace kelto::testing_util {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kelto") {
    // create_directory makes the folder only when nothing has the name yet,
    // so two tests never share one; a random name makes a clash unlikely.
    std::random_device seed;
    std::mt19937_64 rng((std::uint64_t{seed()} << 32) | seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto candidate = base / (std::string(prefix) + "-" + std::to_string(rng()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec) && !ec) {
        std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
        path_ = candidate;
        return;
      }
    }
    // Without a folder no test can run at all: stop here, loudly.
    std::abort();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelto::testing_util

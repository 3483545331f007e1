// Sets an environment variable for one scope and gives the old value back
// after it. For tests only.
#pragma once

#include <optional>
#include <string>

#include "platform/process.hpp"

namespace kelto::testing_util {

class ScopedEnv {
 public:
  // value none: the variable is unset for the scope.
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(environment_variable(name_)) {
    put(value);
  }
  ~ScopedEnv() { put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void put(const std::optional<std::string>& value) const {
    set_environment_variable(name_, value);
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kelto::testing_util

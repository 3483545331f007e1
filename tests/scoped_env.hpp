// Sets an environment variable for one scope and gives the old value back
// after it. For tests only.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#include "main/process.hpp"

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
  // The C runtime's own environment, which getenv and _wgetenv read.
  void put(const std::optional<std::string>& value) const {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kelto::testing_util

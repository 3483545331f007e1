// Sets an environment variable for one scope and gives the old value back
// after it. For tests only.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/process.hpp"
#ifdef _WIN32
#include "platform/utf16_windows.hpp"
#endif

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
    // Wide, so that a UTF-8 value is not read in the system's code page.
    ::_wputenv_s(to_utf16(name_).value_or(L"").c_str(),
                 value ? to_utf16(*value).value_or(L"").c_str() : L"");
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

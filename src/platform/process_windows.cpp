#include <windows.h>

#include <string>

#include "platform/process.hpp"
#include "platform/utf16_windows.hpp"

namespace kelto {

std::uint64_t process_id() { return ::GetCurrentProcessId(); }

std::optional<std::string> environment_variable(std::string_view name) {
  const auto wide_name = to_utf16(name);
  if (!wide_name) return std::nullopt;
  // The C runtime's own copy, as getenv reads it on POSIX, so that a test's
  // _putenv_s is seen.
  const wchar_t* value = ::_wgetenv(wide_name->c_str());
  if (value == nullptr) return std::nullopt;
  return to_utf8(value);
}

}  // namespace kelto

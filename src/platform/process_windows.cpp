#include <windows.h>

#include <string>

#include "platform/handle_windows.hpp"
#include "platform/process.hpp"
#include "platform/utf16_windows.hpp"

namespace kelto {

std::uint64_t process_id() { return ::GetCurrentProcessId(); }

// A process that has ended but whose handle another holds can still be
// opened: it is running while waiting on it would time out. One that may
// not be opened at all is there.
bool process_running(std::uint64_t pid) {
  if (pid == 0 || pid > MAXDWORD) return false;
  const Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                     static_cast<DWORD>(pid)));
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const auto wide_name = to_utf16(name);
  if (!wide_name) return std::nullopt;
  // The C runtime's own copy, as getenv reads it on POSIX, so that a test's
  // _putenv_s is seen.
  const wchar_t* value = ::_wgetenv(wide_name->c_str());
  if (value == nullptr) return std::nullopt;
  return to_utf8(value);
}

// The C runtime's own environment, which _wgetenv reads and started
// programs inherit; wide, so that a UTF-8 value is not read in the system's
// code page. An empty value unsets it.
bool set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
  const auto wide_name = to_utf16(name);
  const auto wide_value = to_utf16(value.value_or(""));
  if (!wide_name || !wide_value) return false;
  return ::_wputenv_s(wide_name->c_str(), wide_value->c_str()) == 0;
}

// The program is built for x86_64 alone; an ARM64 Windows runs it as that.
std::string platform_name() { return "windows-x86_64"; }

}  // namespace kelto

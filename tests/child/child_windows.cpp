// The test child on Windows: its streams are the standard handles, its
// copies start with CreateProcessW, and it has steps of its own for the
// handles and the file sharing that only Windows has.
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "child/steps.hpp"

// ntdll's: whether two handles name the same object. kernelbase's
// CompareObjectHandles, which calls it, has no import library here.
extern "C" __declspec(dllimport) LONG NTAPI NtCompareObjects(HANDLE first, HANDLE second);

namespace kelto::test_child {

namespace {

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the NUL
  return out;
}

std::wstring utf16(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  out.pop_back();  // the NUL
  return out;
}

// A handle whose value is given in decimal.
HANDLE handle_of(const std::string& decimal) {
  const auto value = static_cast<std::uintptr_t>(std::strtoull(decimal.c_str(), nullptr, 10));
  return reinterpret_cast<HANDLE>(value);
}

// Starts this program again as `sleep <ms>`; in, out and err are inherited.
DWORD start_sleeper(const std::string& ms, HANDLE in, HANDLE out, HANDLE err) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + utf16(ms);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started)) {
    std::exit(CANNOT);
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return started.dwProcessId;
}

// The process that started this one; 0 when it cannot be told.
DWORD parent_id() {
  DWORD parent = 0;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  ::CloseHandle(snapshot);
  return parent;
}

// Lets go of the console and waits until every process we started has
// ended. So far that is the conhost.exe Wine starts, as we start up, to
// serve our hidden console: it inherited our standard handles and holds
// them until it ends. (It is found as our child, not in our job: Wine
// answers QueryInformationJobObject without a job handle with an error.)
void detach() {
  std::vector<HANDLE> children;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
      if (entry.th32ParentProcessID != ::GetCurrentProcessId()) continue;
      const HANDLE child = ::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
      if (child != nullptr) children.push_back(child);
    }
    ::CloseHandle(snapshot);
  }
  ::FreeConsole();
  for (const HANDLE child : children) {
    ::WaitForSingleObject(child, 10000);
    ::CloseHandle(child);
  }
}

}  // namespace

bool write_all(Stream to, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(to == Stream::Err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
    if (!::WriteFile(handle, bytes.data(), chunk, &wrote, nullptr)) return false;
    bytes.remove_prefix(wrote);
  }
  return true;
}

std::uint64_t own_id() { return ::GetCurrentProcessId(); }

std::uint64_t start_copy(const std::string& ms, bool holding) {
  if (holding) {
    return start_sleeper(ms, ::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                         ::GetStdHandle(STD_ERROR_HANDLE));
  }
  // A daemon lets go of what started it: none of our handles passes on.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    ::SetHandleInformation(::GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  const HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD id = start_sleeper(ms, nul, nul, nul);
  ::CloseHandle(nul);
  return id;
}

// A handle we inherited keeps its value, but a handle of our own may have
// the same one: ours must name the very object the parent's does, which a
// copy of the parent's, made here, tells.
bool holds_parents(std::uint64_t value) {
  const HANDLE ours = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  const HANDLE parent = ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, parent_id());
  if (parent == nullptr) std::exit(CANNOT);
  HANDLE theirs = nullptr;
  const bool copied = ::DuplicateHandle(parent, ours, ::GetCurrentProcess(), &theirs, 0, FALSE,
                                        DUPLICATE_SAME_ACCESS);
  ::CloseHandle(parent);
  if (!copied) std::exit(CANNOT);
  const bool same = NtCompareObjects(theirs, ours) == 0;
  ::CloseHandle(theirs);
  return same;
}

std::optional<std::size_t> read_input() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return std::nullopt;
  std::size_t total = 0;
  char buffer[4096];
  for (DWORD got = 0;;) {
    if (!::ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return total;
      return std::nullopt;
    }
    if (got == 0) return total;
    total += got;
  }
}

std::optional<std::size_t> own_step(const std::vector<std::string>& steps, std::size_t at) {
  const std::string& step = steps[at];
  const std::string operand = at + 1 < steps.size() ? steps[at + 1] : std::string();
  if (step == "detach") {
    detach();
    return 0;
  }
  if (step == "set-event") {
    ::SetEvent(handle_of(operand));
    return 1;
  }
  if (step == "wait-event") {
    ::WaitForSingleObject(handle_of(operand), INFINITE);
    return 1;
  }
  if (step == "hold") {
    // Never closed: the system closes it when the process ends.
    const HANDLE held =
        ::CreateFileW(utf16(operand).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) std::exit(CANNOT);
    return 1;
  }
  return std::nullopt;
}

}  // namespace kelto::test_child

// wmain: the arguments arrive as UTF-16, read by the C runtime's rules.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> steps;
  for (int i = 1; i < argc; ++i) steps.push_back(kelto::test_child::utf8(argv[i]));
  return kelto::test_child::run(steps);
}

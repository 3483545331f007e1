// A Windows program the host runner tests start in place of the host. It
// takes its arguments as steps and does them in order:
//
//   out <text>, err <text>       writes text to standard output or error
//   hex <out|err> <hex>          writes the bytes the hex digits spell
//   flood <out|err> <n> <text>   writes text again and again, n bytes in
//                                all (the last copy cut short), or
//                                without end when n is `forever`
//   sleep <ms>
//   exit <code>                  ends at once with the code; after the
//                                last step it ends with 0
//   stdin                        reads standard input to its end and writes
//                                `stdin <bytes>`, or `stdin none` when it
//                                cannot be read
//   args                         writes each argument after it as the hex
//                                of its UTF-8, one a line, and ends
//   pid                          writes `pid <id>` to standard error
//   holder <ms>                  starts a copy of itself that sleeps ms,
//                                holding our standard output and error,
//                                and writes `grandchild <id>` to standard
//                                error
//   daemon <ms>                  starts a copy that sleeps ms with the NUL
//                                device for all three standard handles,
//                                holding none of ours, and writes
//                                `daemon <id>`
//   detach                       lets go of its console and waits until
//                                every process it started has ended
//   set-event <handle>           sets the event whose handle value is
//                                given in decimal, should we have it
//   wait-event <handle>          waits until that event is set
//   hold <path>                  opens the file for reading, as a virus
//                                scanner would, sharing it for reading and
//                                writing but not for deletion, and keeps it
//                                open until it ends; status 65 when it
//                                cannot
//   signal <name>                sets the named event, which the test made
//
// An unknown step ends it with status 64. It writes straight to the
// handles, unbuffered, so that what it wrote is out before it sleeps.
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "hex.hpp"

namespace {

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the NUL
  return out;
}

bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
    if (!::WriteFile(handle, bytes.data(), chunk, &wrote, nullptr)) return false;
    bytes.remove_prefix(wrote);
  }
  return true;
}

HANDLE stream(const wchar_t* name) {
  return ::GetStdHandle(std::wcscmp(name, L"err") == 0 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

std::string bytes_of(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Starts this program again as `sleep <ms>`; in, out and err are inherited.
DWORD start_copy(const wchar_t* ms, HANDLE in, HANDLE out, HANDLE err) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + ms;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started)) {
    std::exit(65);
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return started.dwProcessId;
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

int wmain(int argc, wchar_t** argv) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view step = argv[i];
    const auto operand = [&](int n) { return i + n < argc ? argv[i + n] : L""; };
    if (step == L"out" || step == L"err") {
      write_all(stream(argv[i]), utf8(operand(1)));
      i += 1;
    } else if (step == L"hex") {
      write_all(stream(operand(1)), bytes_of(utf8(operand(2))));
      i += 2;
    } else if (step == L"flood") {
      const HANDLE to = stream(operand(1));
      const bool forever = std::wcscmp(operand(2), L"forever") == 0;
      std::size_t left = forever ? 0 : std::wcstoull(operand(2), nullptr, 10);
      const std::string text = utf8(operand(3));
      std::string block;
      while (block.size() < (1 << 16)) block += text;
      while (forever || left > 0) {
        const std::size_t take = forever ? block.size() : std::min(left, block.size());
        if (!write_all(to, std::string_view(block).substr(0, take))) return 66;
        left -= forever ? 0 : take;
      }
      i += 3;
    } else if (step == L"sleep") {
      ::Sleep(static_cast<DWORD>(std::wcstoul(operand(1), nullptr, 10)));
      i += 1;
    } else if (step == L"exit") {
      return static_cast<int>(std::wcstol(operand(1), nullptr, 10));
    } else if (step == L"stdin") {
      const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
      std::size_t total = 0;
      bool readable = in != nullptr && in != INVALID_HANDLE_VALUE;
      char buffer[4096];
      for (DWORD got = 0; readable;) {
        if (!::ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
          readable = ::GetLastError() == ERROR_BROKEN_PIPE;
          break;
        }
        if (got == 0) break;
        total += got;
      }
      write_all(out, readable ? "stdin " + std::to_string(total) + "\n" : "stdin none\n");
    } else if (step == L"args") {
      for (int a = i + 1; a < argc; ++a) write_all(out, kelto::testing_util::to_hex(utf8(argv[a])) + "\n");
      return 0;
    } else if (step == L"pid") {
      write_all(err, "pid " + std::to_string(::GetCurrentProcessId()) + "\n");
    } else if (step == L"holder") {
      const DWORD id = start_copy(operand(1), ::GetStdHandle(STD_INPUT_HANDLE), out, err);
      write_all(err, "grandchild " + std::to_string(id) + "\n");
      i += 1;
    } else if (step == L"daemon") {
      // A daemon lets go of what started it: none of our handles passes on.
      for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        ::SetHandleInformation(::GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
      }
      SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
      const HANDLE nul =
          ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      const DWORD id = start_copy(operand(1), nul, nul, nul);
      ::CloseHandle(nul);
      write_all(err, "daemon " + std::to_string(id) + "\n");
      i += 1;
    } else if (step == L"detach") {
      detach();
    } else if (step == L"set-event" || step == L"wait-event") {
      const auto value = static_cast<std::uintptr_t>(std::wcstoull(operand(1), nullptr, 10));
      const HANDLE event = reinterpret_cast<HANDLE>(value);
      if (step == L"set-event") {
        ::SetEvent(event);
      } else {
        ::WaitForSingleObject(event, INFINITE);
      }
      i += 1;
    } else if (step == L"hold") {
      // Never closed: the system closes it when the process ends.
      const HANDLE held = ::CreateFileW(operand(1), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (held == INVALID_HANDLE_VALUE) return 65;
      i += 1;
    } else if (step == L"signal") {
      const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, operand(1));
      if (event == nullptr) return 67;
      ::SetEvent(event);
      ::CloseHandle(event);
      i += 1;
    } else {
      return 64;
    }
  }
  return 0;
}

// Runs a Windows program for a test: its standard output and error go to
// files, standard input is none, and the test waits for its end or, while
// it runs, for a condition, then kills it. For tests only.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "eventually.hpp"
#include "file_text.hpp"
#include "temp_dir.hpp"

namespace kelto::testing_util {

struct ProgramRun {
  std::optional<DWORD> status;  // none: it was killed, or never started
  std::string out;
  std::string err;
};

// Runs program with a raw UTF-16 argument string. Without until, waits up
// to 60 s for its end. With until, checks it while the program runs, up to
// 60 s, and kills the program once it holds.
inline ProgramRun run_program(const std::filesystem::path& program, const std::wstring& arguments,
                              const std::function<bool()>& until = {}) {
  TempDir dir("kelto-run");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const auto open = [&](const char* name) {
    return ::CreateFileW((dir.path() / name).wstring().c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE out = open("out");
  const HANDLE err = open("err");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  ProgramRun ran;
  if (::CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    const auto ended = [&process] {
      return ::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    };
    // The caller judges what the program did; a deadline that passed only
    // ends it.
    static_cast<void>(eventually([&] { return ended() || (until && until()); },
                                 std::chrono::seconds(60), "the program to end"));
    if (!ended()) {
      ::TerminateProcess(process.hProcess, 0xDEAD);
      ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD status = 0;
    if (::GetExitCodeProcess(process.hProcess, &status) && status != 0xDEAD) ran.status = status;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
  ran.out = read_file(dir.path() / "out");
  ran.err = read_file(dir.path() / "err");
  return ran;
}

}  // namespace kelto::testing_util

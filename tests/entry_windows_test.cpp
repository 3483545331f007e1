// The built kelto-shell.exe's command line on Windows: arguments arrive as
// UTF-16 and must be text.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.hpp"

namespace kelto {
namespace {

namespace fs = std::filesystem;

const fs::path BINARY = fs::path(KELTO_BUILD_DIR) / "kelto-shell.exe";

struct Ran {
  DWORD status = 0;
  std::string out;
  std::string err;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the binary with a raw UTF-16 command line, standard output and
// error into files, and waits for its end.
Ran run_binary(const std::wstring& arguments) {
  testing_util::TempDir dir("kelto-entry");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const auto open = [&](const char* name) {
    return ::CreateFileW((dir.path() / name).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                         &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE out = open("out");
  const HANDLE err = open("err");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring line = L"\"" + BINARY.wstring() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  Ran ran;
  if (::CreateProcessW(BINARY.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    ::WaitForSingleObject(process.hProcess, 30000);
    ::GetExitCodeProcess(process.hProcess, &ran.status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    ran.status = 0xFFFFFFFF;
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
  ran.out = read_all(dir.path() / "out");
  ran.err = read_all(dir.path() / "err");
  return ran;
}

TEST(EntryWindows, VersionHelpUsageAndArgumentsThatAreNotText) {
  ASSERT_TRUE(fs::exists(BINARY)) << BINARY;
  const std::string usage = "usage: kelto-shell --link <token> [--owner <owner>] [--id <id>]\n";

  const Ran version = run_binary(L"--version");
  EXPECT_EQ(version.status, 0u);
  EXPECT_EQ(version.out, "kelto-shell " KELTO_PROJECT_VERSION "\n");

  // The owner state is named in this platform's words.
  const Ran help = run_binary(L"--help");
  EXPECT_EQ(help.status, 0u);
  EXPECT_NE(help.out.find(usage), std::string::npos);
  EXPECT_NE(help.out.find("%LOCALAPPDATA%\\kelto\\state\\<owner>.json"), std::string::npos);

  const Ran bare = run_binary(L"");
  EXPECT_EQ(bare.status, 2u);
  EXPECT_EQ(bare.err, usage);

  // A lone surrogate is no text: refused before anything runs.
  const Ran lone = run_binary(std::wstring(L"--link ab") + wchar_t(0xD800) + L"cd");
  EXPECT_EQ(lone.status, 2u);
  EXPECT_EQ(lone.err, "kelto-shell: an argument is not valid Unicode text\n" + usage);
}

}  // namespace
}  // namespace kelto

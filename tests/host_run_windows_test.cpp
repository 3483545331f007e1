// What only Windows has of a host run: the program it chooses, the command
// line that carries the arguments, the handles a run must not leave open. What
// every platform shares is host_run_test.cpp. Through the Windows test
// child (tests/child): Wine cannot capture what a Linux program prints.
// Each child start costs about 200 ms under Wine, so the tests start few.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "hex.hpp"
#include "host_run_checks.hpp"
#include "platform/command_line.hpp"
#include "platform/host_run.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_child.hpp"

// ntdll's, with the information class as the number it is: winternl.h
// names only a few.
extern "C" __declspec(dllimport) LONG NTAPI
    NtQuerySystemInformation(ULONG information_class, PVOID information, ULONG length,
                             PULONG needed);

namespace kelto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string CHILD = testing_util::test_child();

HostCli child(std::chrono::milliseconds timeout = HOST_TIMEOUT, const StopListener* stop = nullptr,
              std::size_t cap = HOST_OUTPUT_CAP) {
  return HostCli(CHILD, timeout, stop, cap);
}

std::string hex_line(std::string_view bytes) { return testing_util::to_hex(bytes) + "\n"; }

// The handles this process holds. Wine 8 answers 0 to GetProcessHandleCount,
// which no live process can hold: then they are counted in the system's
// handle table, which Wine does keep.
std::size_t handle_count() {
  DWORD count = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count > 0) return count;
  // SystemExtendedHandleInformation, as ntdll lays it out.
  struct Entry {
    PVOID object;
    ULONG_PTR process_id;
    ULONG_PTR value;
    ULONG access;
    USHORT creator_trace;
    USHORT type;
    ULONG attributes;
    ULONG reserved;
  };
  struct Table {
    ULONG_PTR count;
    ULONG_PTR reserved;
    Entry entries[1];
  };
  constexpr ULONG EXTENDED_HANDLE_INFORMATION = 64;
  constexpr auto TOO_SMALL = static_cast<LONG>(0xC0000004L);
  std::vector<ULONG_PTR> buffer(1 << 14);
  LONG status = TOO_SMALL;
  while (status == TOO_SMALL) {
    buffer.resize(buffer.size() * 2);
    const auto bytes = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
    status = ::NtQuerySystemInformation(EXTENDED_HANDLE_INFORMATION, buffer.data(), bytes, nullptr);
  }
  if (status != 0) return 0;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  const Entry* entries = table->entries;
  return static_cast<std::size_t>(
      std::count_if(entries, entries + table->count,
                    [](const Entry& e) { return e.process_id == ::GetCurrentProcessId(); }));
}

// A POSIX status holds an exit code up to 255; a Windows one holds more.
TEST(HostCliWindows, AnExitCodeBeyondWhatAPosixStatusHoldsStillFailsTheRun) {
  EXPECT_EQ(child().run({"exit", "256"}), HostRun{});
}

// A program the system will not start says which and why, for the person
// reading stderr and for the health line.
TEST(HostCliWindows, AFileThatIsNoProgramSaysWhichAndWhy) {
  const testing_util::TempDir temp("kelto-host");
  const fs::path not_a_program = temp.path() / "hox.exe";
  std::ofstream(not_a_program) << "not a program\r\n";
  const HostRun run = HostCli(not_a_program.string()).run({});
  EXPECT_TRUE(run.not_started);
  EXPECT_FALSE(run.ok);
  const std::string head = "could not start the host program " + not_a_program.string() + " (";
  EXPECT_EQ(run.err.rfind(head, 0), 0u) << run.err;
  // The system's reason, on the same line.
  EXPECT_GT(run.err.size(), head.size() + 2);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
  EXPECT_EQ(run.err.substr(run.err.size() - 2), ")\n");
  EXPECT_EQ(run.out, "");
}

TEST(HostCliWindows, ArgumentsNoCommandLineCanCarryGiveAnEmptyFailedRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"NUL in an argument", {"out", std::string("a\0b", 3)}},
      {"argument that is not UTF-8", {"out", "a\xFF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(child().run(c.args), HostRun{});
  }
}

// What cannot run at all is known before the first run, and every run then
// says why, with the fix first.
TEST(HostCliWindows, AProgramThatIsMissingOrABatchFileIsRefusedWithTheFix) {
  const testing_util::TempDir temp("kelto-host");
  const fs::path batch = temp.path() / "hox.cmd";
  std::ofstream(batch) << "@echo hi\r\n";
  const fs::path bat = temp.path() / "host.BAT";
  std::ofstream(bat) << "@echo hi\r\n";
  struct Case {
    const char* name;
    std::string bin;
    std::string problem;
  };
  const std::string fix = "set HOX_BIN to the host's .exe: ";
  const std::string missing = (temp.path() / "missing.exe").string();
  const testing_util::ScopedEnv pathext("PATHEXT", ".EXE;.BAT");
  const Case cases[] = {
      {"missing path", missing, fix + "no " + missing + " found"},
      {"missing from the search path", "kelto-no-such-program-on-path",
       fix + "no kelto-no-such-program-on-path found along PATH"},
      {"empty program", "", fix + "no  found along PATH"},
      {"quote in the program path", "C:\\a\"b\\hox.exe", fix + "no C:\\a\"b\\hox.exe found"},
      // cmd.exe would read its arguments as a shell does.
      {"batch file", batch.string(),
       fix + batch.string() + " is a batch file, and cmd.exe would read messages as commands"},
      {"batch file found by its bare name", (temp.path() / "host").string(),
       fix + (temp.path() / "host").string() +
           ".BAT is a batch file, and cmd.exe would read messages as commands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostCli cli(c.bin);
    EXPECT_EQ(cli.problem(), c.problem);
    HostRun refused;
    refused.not_started = true;
    refused.err = c.problem + "\n";
    EXPECT_EQ(cli.run({"x"}), refused);
  }
}

TEST(HostCliWindows, ABareNameIsFoundInTheFoldersOfPathOnly) {
  const fs::path folder = fs::path(CHILD).parent_path();
  const std::string name = fs::path(CHILD).stem().string();
  const char* path = std::getenv("PATH");
  {
    const testing_util::ScopedEnv with("PATH",
                                       folder.string() + ";" + (path != nullptr ? path : ""));
    EXPECT_EQ(HostCli(name).run({"out", "found"}).out, "found");
    EXPECT_EQ(HostCli(name + ".exe").run({"out", "found"}).out, "found");
  }
  // Not from the current folder, where Windows' own lookup would look.
  const fs::path was = fs::current_path();
  fs::current_path(folder);
  const HostRun not_here = HostCli(name).run({"out", "found"});
  fs::current_path(was);
  EXPECT_FALSE(not_here.ok);
  EXPECT_EQ(not_here.out, "");
}

TEST(HostCliWindows, ALongArgumentArrivesWholeOrTheRunDoesNotStart) {
  // Windows takes a command line of at most 32767 UTF-16 units with its
  // NUL: `"<child>" args <body>` fills it exactly with this body.
  const std::size_t fits = 32766 - (CHILD.size() + 2) - std::string_view(" args ").size();
  const std::string body(fits, 'a');
  EXPECT_EQ(child().run({"args", body}).out, hex_line(body));
  // One unit more, or a 100 KB message, is never cut short: it is refused.
  EXPECT_EQ(child().run({"args", body + "a"}), HostRun{});
  std::string big;
  while (big.size() < 100 * 1024) big += "\xE2\x9F\xB3 a long report line, \"quoted\" C:\\tmp\\\n";
  EXPECT_EQ(child().run({"args", big}), HostRun{});

  // Fitted first, as every message is, each arrives whole: unchanged when
  // it fits, else cut at a character with the mark that says so.
  const HostCli cli = child();
  EXPECT_EQ(fit_last_argument(cli.bin(), {"args"}, body), body);
  for (const std::string& text : {body + "a", big}) {
    const std::string fitted = fit_last_argument(cli.bin(), {"args"}, text);
    EXPECT_TRUE(fitted.ends_with(CUT_MARK));
    EXPECT_TRUE(text.starts_with(fitted.substr(0, fitted.size() - CUT_MARK.size())));
    EXPECT_GT(fitted.size(), 20000u);
    EXPECT_EQ(cli.run({"args", fitted}).out, hex_line(fitted));
  }
}

TEST(HostCliWindows, NoHandleLeaksAcrossRuns) {
  const testing_util::TempDir temp("kelto-host");
  const fs::path not_a_program = temp.path() / "hox.exe";
  std::ofstream(not_a_program) << "not a program\r\n";
  const HostCli refused(not_a_program.string());
  const HostCli ok = child();
  const HostCli slow = child(200ms);
  const HostCli capped = child(HOST_TIMEOUT, nullptr, 4096);
  // Every way a run ends: refused once its pipes and job are made, a clean
  // exit, a timeout, a cut, and grandchildren killed after the exit. The
  // refusals cost no process start, so they are many.
  const auto round = [&] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(refused.run({}).not_started);
    EXPECT_TRUE(ok.run({"out", "x\n", "err", "y\n"}).ok);
    EXPECT_TRUE(slow.run({"sleep", "300000"}).timed_out);
    EXPECT_TRUE(capped.run({"flood", "out", "forever", "x"}).cut);
    EXPECT_TRUE(ok.run({"holder", "300000"}).ok);
  };
  round();  // the first runs may open what the process keeps for good
  const std::size_t before = handle_count();
  ASSERT_GT(before, 0u);
  constexpr std::size_t ROUNDS = 10;
  for (std::size_t i = 0; i < ROUNDS; ++i) round();
  // A handle left behind by any kind of run would add at least ROUNDS.
  EXPECT_LT(handle_count(), before + ROUNDS / 2);
}

}  // namespace
}  // namespace kelto

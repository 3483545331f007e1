// The Windows runner, through a Windows test child (tests/child): Wine
// cannot capture what a Linux program prints. Each child start costs about
// 200 ms under Wine, so the tests start few.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/host_run.hpp"
#include "hex.hpp"
#include "host_run_checks.hpp"
#include "platform/stop_windows.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

// ntdll's, with the information class as the number it is: winternl.h
// names only a few.
extern "C" __declspec(dllimport) LONG NTAPI
    NtQuerySystemInformation(ULONG information_class, PVOID information, ULONG length,
                             PULONG needed);

namespace kelto {

// What a failing check shows of a run.
[[maybe_unused]] static void PrintTo(const HostRun& run, std::ostream* os) {
  *os << "{out " << ::testing::PrintToString(run.out) << ", err "
      << ::testing::PrintToString(run.err) << (run.ok ? ", ok" : "")
      << (run.timed_out ? ", timed out" : "") << (run.stopped ? ", stopped" : "")
      << (run.cut ? ", cut" : "") << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string CHILD = KELTO_TEST_CHILD;

// More than a pipe of the runner holds (64 KiB) and its read in flight take
// together: a child whose write of this much has returned has had all but
// the last of it read.
constexpr std::size_t PAST_THE_PIPE = std::size_t{1} << 20;

HostCli child(std::chrono::milliseconds timeout = HOST_TIMEOUT, const StopListener* stop = nullptr,
              std::size_t cap = HOST_OUTPUT_CAP) {
  return HostCli(CHILD, timeout, stop, cap);
}

std::string hex_line(std::string_view bytes) { return testing_util::to_hex(bytes) + "\n"; }

// The ids the child wrote as `<word> <id>` lines on standard error.
std::vector<DWORD> ids_after(std::string_view err, std::string_view word) {
  std::vector<DWORD> ids;
  const std::string head = std::string(word) + " ";
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = std::min(err.find('\n', at), err.size());
    const std::string_view line = err.substr(at, end - at);
    if (line.starts_with(head)) ids.push_back(std::stoul(std::string(line.substr(head.size()))));
    at = end + 1;
  }
  return ids;
}

// Whether the process is gone, or goes within wait.
bool gone_within(DWORD pid, std::chrono::milliseconds wait) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool gone =
      ::WaitForSingleObject(process, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return gone;
}

void end_process(DWORD pid) {
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
}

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

TEST(HostCliWindows, EveryEndKeepsBothStreamsAndSaysHowTheRunEnded) {
  const HostRun ok = child().run({"out", "out line\n", "err", "err line\n"});
  EXPECT_EQ(ok, (HostRun{"out line\n", "err line\n", true}));
  EXPECT_EQ(handed_out(ok), "out line\n");

  // A refusal may come on stdout from a failing run: both texts are kept.
  const HostRun failed = child().run({"out", "out\n", "err", "err\n", "exit", "3"});
  EXPECT_EQ(failed, (HostRun{"out\n", "err\n", false}));
  EXPECT_EQ(handed_out(failed), "");

  // An exit code beyond what a POSIX status holds still fails the run.
  EXPECT_EQ(child().run({"exit", "256"}), HostRun{});

  // A clean exit keeps a last line without its line end.
  EXPECT_EQ(child().run({"out", "a\nb"}), (HostRun{"a\nb", "", true}));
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

TEST(HostCliWindows, ArgumentsReachTheProgramUnchangedAndStdinIsEmpty) {
  struct Case {
    const char* name;
    std::string arg;
  };
  const Case cases[] = {
      {"ping", "\xE2\x9F\xB3 idle for 2 min: reply !!done!! when finished, !!wait=30!! to wait"},
      {"classify", "!!classify=42-a:build \"quoted\" C:\\tmp\\!!"},
      {"quotes", "say \"hi\" and \"bye\""},
      {"lone quote", "\""},
      {"two quotes", "\"\""},
      {"quote at the end", "ends with quote\""},
      {"backslash before a quote", "a\\\"b"},
      {"two backslashes before a quote", "a\\\\\"b"},
      {"trailing backslash", "C:\\Users\\ada\\"},
      {"trailing backslash after a space", "C:\\Program Files\\hox\\"},
      {"two trailing backslashes after a space", "a b\\\\"},
      {"lone backslash", "\\"},
      {"unc path", "\\\\server\\share"},
      {"percent", "%PATH% and %USERPROFILE%"},
      {"bare percent", "%PATH%"},
      {"delayed expansion", "!x!"},
      {"caret", "^"},
      {"cmd operators", "a & b | c > d < e ^ f && g || h"},
      {"bare ampersand", "&"},
      {"bare pipe", "|"},
      {"bare less", "<"},
      {"bare greater", ">"},
      {"line feeds", "first line\nsecond line\n"},
      {"crlf", "a\r\nb"},
      {"tab", "col1\tcol2"},
      {"vertical tab", "a\vb"},
      {"empty", ""},
      {"space", " "},
      {"leading and trailing spaces", "  padded  "},
      {"looks like a flag", "--from"},
      {"dash", "-"},
      {"refresh arrow", "\xE2\x9F\xB3"},
      {"emoji", "done \xF0\x9F\x8E\x89 at last"},
      {"accents", "caf\xC3\xA9 na\xC3\xAFve"},
  };
  std::vector<std::string> args = {"stdin", "args"};
  std::string want = "stdin 0\n";
  for (const auto& c : cases) {
    args.push_back(c.arg);
    want += hex_line(c.arg);
  }
  const HostRun run = child().run(args);
  EXPECT_TRUE(run.ok);
  // Line by line, so a failure names the argument.
  std::string_view got = run.out;
  std::string_view expected = want;
  for (std::size_t i = 0; i <= std::size(cases); ++i) {
    SCOPED_TRACE(i == 0 ? "stdin" : cases[i - 1].name);
    const auto got_end = std::min(got.find('\n') + 1, got.size());
    const auto want_end = expected.find('\n') + 1;
    EXPECT_EQ(got.substr(0, got_end), expected.substr(0, want_end));
    got.remove_prefix(got_end);
    expected.remove_prefix(want_end);
  }
  EXPECT_EQ(got, "");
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

TEST(HostCliWindows, InvalidUtf8BecomesReplacementCharacter) {
  const HostRun run = child().run({"hex", "out", "61ff62e29fb30a", "hex", "err", "c0"});
  EXPECT_EQ(run.out,
            "a\xEF\xBF\xBD"
            "b\xE2\x9F\xB3\n");
  EXPECT_EQ(run.err, "\xEF\xBF\xBD");
}

TEST(HostCliWindows, MegabyteOnBothPipesDoesNotDeadlock) {
  // The child fills the pipe it writes second only after the first one is
  // full: a reader that drained one pipe to its end first would hang here.
  const HostRun good =
      child().run({"flood", "err", "1048576", "e", "flood", "out", "1048576", "o"});
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.out.size(), 1048576u);
  EXPECT_EQ(good.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(good.err.size(), 1048576u);
  EXPECT_EQ(good.err.find_first_not_of('e'), std::string::npos);

  const HostRun failed = child().run(
      {"flood", "out", "1048576", "o", "flood", "err", "1048576", "e", "exit", "1"});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.out.size(), 1048576u);
  EXPECT_EQ(failed.err.size(), 1048576u);
  EXPECT_EQ(failed.err.find_first_not_of('e'), std::string::npos);
}

TEST(HostCliWindows, HangingRunIsKilledWithItsGrandchild) {
  const HostCli cli = child(1s);
  const auto start = std::chrono::steady_clock::now();
  const HostRun run = cli.run(
      {"pid", "out", "started\n", "holder", "300000", "err", "err\n", "sleep", "300000"});
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_FALSE(run.ok);  // a run that timed out is a failed run
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.out, "started\n");
  EXPECT_NE(run.err.find("\nerr\n"), std::string::npos);
  EXPECT_LT(took, 8s);
  const auto pids = ids_after(run.err, "pid");
  const auto grandchildren = ids_after(run.err, "grandchild");
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(grandchildren.size(), 1u);
  EXPECT_TRUE(gone_within(pids[0], 0ms));  // waited for before the run returned
  EXPECT_TRUE(gone_within(grandchildren[0], 1s));
}

TEST(HostCliWindows, AKilledRunHandsOverItsCompleteLinesOnly) {
  // A poll hands each frame over once: what it printed before hanging is
  // gone from the host, so its whole lines must still reach the caller.
  const HostRun run =
      child(1s).run({"out", "frame one\nframe two\nframe th", "sleep", "300000"});
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.out, "frame one\nframe two\n");
  EXPECT_EQ(handed_out(run), "frame one\nframe two\n");

  // Nothing whole was printed: nothing is handed over.
  EXPECT_EQ(child(1s).run({"out", "frame", "sleep", "300000"}).out, "");
}

TEST(HostCliWindows, OutputBeyondTheCapCutsTheRunAndKeepsTheLinesBeforeIt) {
  constexpr std::size_t CAP = 4096;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool cut;
  };
  const Case cases[] = {
      {"exactly the cap", {"flood", "out", "4096", "a"}, false},
      {"one byte over", {"flood", "out", "4097", "a"}, true},
      // Endless output ends at the cap, long before the timeout.
      {"endless lines", {"flood", "out", "forever", "frame\n"}, true},
      {"endless standard error", {"out", "frame\n", "flood", "err", "forever", "oops\n"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const HostRun run = child(20s, nullptr, CAP).run(c.args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    testing_util::expect_flood_ending(run, c.cut, CAP);
  }
  // What is kept of a cut run is its whole lines, each as printed.
  const HostRun lines = child(20s, nullptr, CAP).run({"flood", "out", "forever", "frame\n"});
  EXPECT_GT(lines.out.size(), CAP - 6);
  EXPECT_EQ(lines.out.size() % 6, 0u);
  EXPECT_EQ(lines.out.substr(0, 12), "frame\nframe\n");
  EXPECT_EQ(lines.out.back(), '\n');
  EXPECT_EQ(handed_out(lines), lines.out);
}

TEST(HostCliWindows, AStopCutsARunShortAndSaysSo) {
  const StopListener stop;
  // The child prints its first line, then more than the pipe holds with no
  // line end, then sets the event: a write returns only once what does not
  // fit has been read, so the run has read the line, and only then does the
  // stop come. The unfinished line is no output.
  const std::string name = "kelto-test-flooded-" + std::to_string(::GetCurrentProcessId());
  const HANDLE flooded = ::CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(flooded, nullptr);
  std::chrono::steady_clock::time_point signalled;
  // The console's own thread calls the handler; this one stands in for it.
  std::thread console([flooded, &signalled] {
    ::WaitForSingleObject(flooded, 20000);
    signalled = std::chrono::steady_clock::now();
    on_console_event(CTRL_C_EVENT);
  });
  const HostCli cli = child(30s, &stop);
  const HostRun run =
      cli.run({"pid", "out", "started\n", "flood", "out", std::to_string(PAST_THE_PIPE), "x",
                   "signal", name, "sleep", "300000"});
  console.join();
  ::CloseHandle(flooded);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.stopped);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, "started\n");
  EXPECT_EQ(handed_out(run), "started\n");
  const auto pids = ids_after(run.err, "pid");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(gone_within(pids[0], 0ms));
  // Once stopped, no further run starts.
  EXPECT_EQ(cli.run({"out", "again"}), HostRun{});
}

// A run asked to finish after a stop (a send, which the host may be
// taking) has the grace to end, and is cut short when it outlasts it; a
// poll is cut at once. The child sets an event once it runs, on which the
// console event comes.
TEST(HostCliWindows, ARunAskedToFinishOutlivesAStopByItsGraceAtMost) {
  struct Case {
    const char* name;
    OnStop on_stop;
    std::chrono::milliseconds grace;
    std::vector<std::string> steps;  // after the child signals that it runs
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {"a send that ends within its grace", OnStop::Finish, 20s,
       {"sleep", "300", "out", "taken\n"}, true, "taken\n"},
      {"a send that outlasts its grace", OnStop::Finish, 500ms,
       {"out", "taking\n", "sleep", "300000"}, false, "taking\n"},
      {"a poll", OnStop::Cut, 20s, {"sleep", "300000"}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StopListener stop;
    const std::string name = "kelto-test-running-" + std::to_string(::GetCurrentProcessId());
    const HANDLE running = ::CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(running, nullptr);
    // The console's own thread calls the handler; this one stands in for it.
    std::thread console([running] {
      ::WaitForSingleObject(running, 20000);
      on_console_event(CTRL_C_EVENT);
    });
    const HostCli cli(CHILD, 30s, &stop, HOST_OUTPUT_CAP, c.grace);
    std::vector<std::string> steps{"signal", name};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    const HostRun run = cli.run(steps, c.on_stop);
    console.join();
    ::CloseHandle(running);
    EXPECT_TRUE(stop.stopped());
    EXPECT_EQ(run.ok, c.ok) << ::testing::PrintToString(run);
    EXPECT_EQ(run.stopped, !c.ok);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.out, c.out);
    // A stop that came before a run starts still starts none.
    EXPECT_EQ(cli.run({"out", "again"}, OnStop::Finish), HostRun{});
  }
}

TEST(HostCliWindows, GrandchildrenHoldingThePipesDoNotHoldTheRunAndAreKilledAfterTheExit) {
  // Each run leaves two grandchildren that keep the pipes.
  const HostCli cli = child(30s);
  std::vector<DWORD> left;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    const HostRun run = cli.run({"holder", "300000", "holder", "300000", "out", "done\n"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.out, "done\n");
    const auto ids = ids_after(run.err, "grandchild");
    left.insert(left.end(), ids.begin(), ids.end());
  }
  ASSERT_EQ(left.size(), 4u);
  for (const DWORD pid : left) {
    SCOPED_TRACE(pid);
    EXPECT_TRUE(gone_within(pid, 1s));
  }
}

TEST(HostCliWindows, ADaemonThatLetGoOfThePipesLivesOn) {
  // Wine starts a conhost.exe for the child's hidden console that inherits
  // the child's handles, our pipes among them, and may hold them well past
  // the grace after the child's exit, when the job is ended with the
  // daemon in it. The child first lets go of its console and waits for
  // that conhost to end.
  const HostRun run = child().run({"detach", "daemon", "300000", "out", "started\n"});
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.out, "started\n");
  const auto daemons = ids_after(run.err, "daemon");
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_FALSE(gone_within(daemons[0], 300ms));
  end_process(daemons[0]);
}

TEST(HostCliWindows, OnlyTheStandardHandlesAreInheritedWindowsOnly) {
  // An inheritable handle of ours that a careless start would hand on: the
  // child sets the event through it if it has it.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  const HANDLE event = ::CreateEventW(&attributes, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto value = reinterpret_cast<std::uintptr_t>(event);
  EXPECT_TRUE(child().run({"set-event", std::to_string(value)}).ok);
  EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ::CloseHandle(event);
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

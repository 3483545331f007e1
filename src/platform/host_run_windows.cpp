#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/command_line_windows.hpp"
#include "platform/handle_windows.hpp"
#include "platform/host_run.hpp"
#include "platform/process.hpp"
#include "platform/program_search.hpp"
#include "platform/stop_windows.hpp"
#include "platform/utf16_windows.hpp"

namespace kelto {

namespace {

using host_run_detail::EXIT_GRACE;
using host_run_detail::SLICE;

using Clock = std::chrono::steady_clock;

// What one read of a pipe takes at most, and what the pipe buffers.
constexpr DWORD READ_BYTES = 65536;

// The handles a child gets as its own: inheritable, and handed on only
// through the handle list of the one CreateProcessW that starts it.
SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

enum class Read { More, End, Over };

// One output stream of the child: the read end of a named pipe, opened for
// overlapped reads so that both streams, the child and a stop are waited on
// at once, with one read in flight while the pipe is open.
class PipeReader {
 public:
  PipeReader() = default;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // A read in flight writes into buffer_ until it completes.
  ~PipeReader() { cancel(); }

  // Makes the pipe; write_end gets the child's end, inheritable.
  bool open(Handle& write_end) {
    // A name of our own for each pipe; the first instance only, so no other
    // process can have made it before us.
    static std::atomic<std::uint64_t> made{0};
    const std::wstring name = L"\\\\.\\pipe\\kelto-host-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(made++);
    pipe_.reset(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        READ_BYTES, 0, nullptr));
    event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    buffer_ = std::make_unique<char[]>(READ_BYTES);
    if (!pipe_ || !event_) return false;
    // Opening the other end connects the pipe. The child writes to it
    // without overlapping, as any program expects of its standard output.
    SECURITY_ATTRIBUTES attributes = inheritable();
    write_end.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    open_ = static_cast<bool>(write_end);
    return open_;
  }

  bool is_open() const { return open_; }
  HANDLE event() const { return event_.get(); }

  // Starts the next read; it completes through the event either way.
  void start() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    if (::ReadFile(pipe_.get(), buffer_.get(), READ_BYTES, nullptr, &overlapped_) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
    } else {
      open_ = false;  // broken: every writer has closed its end
    }
  }

  // Appends a completed read to into, which never grows past cap bytes,
  // and starts the next one: Over when the read held more than fits, End
  // when the pipe is broken. More, and nothing read, while the read is in
  // flight.
  Read collect(std::string& into, std::size_t cap) {
    if (!pending_ || !HasOverlappedIoCompleted(&overlapped_)) return Read::More;
    DWORD got = 0;
    const bool read = ::GetOverlappedResult(pipe_.get(), &overlapped_, &got, FALSE);
    pending_ = false;
    if (!read) {
      open_ = false;
      return Read::End;
    }
    // A read may complete empty: a writer's zero-byte write is no end.
    if (!host_run_detail::keep_within(into, std::string_view(buffer_.get(), got), cap)) {
      return Read::Over;
    }
    start();
    return open_ ? Read::More : Read::End;
  }

  // Cancels the read in flight and waits until the system has let go of
  // the buffer and the OVERLAPPED it writes to.
  void cancel() {
    if (!pending_) return;
    ::CancelIoEx(pipe_.get(), &overlapped_);
    DWORD got = 0;
    ::GetOverlappedResult(pipe_.get(), &overlapped_, &got, TRUE);
    pending_ = false;
  }

 private:
  Handle pipe_;
  Handle event_;
  std::unique_ptr<char[]> buffer_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  bool open_ = false;
};

bool is_file(const std::string& path) {
  const auto wide = to_utf16(path);
  if (!wide) return false;
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Frees the attribute list however the start ends.
class AttributeList {
 public:
  // Room for the one attribute we set, the handle list.
  AttributeList() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) list_ = nullptr;
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<unsigned char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A Job Object that ends everything in it when its handle closes; the
// child and all it starts belong to it. An unhandled exception ends a
// process in it at once rather than waiting on an error dialog.
Handle make_job() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (job && !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                        sizeof limits)) {
    job.reset();
  }
  return job;
}

// Lets what is left in the job live on once its handle closes.
void release_job(HANDLE job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// Starts the child suspended, puts it in the job, and only then lets it
// run, so that nothing it starts escapes the job. It inherits the three
// standard handles and nothing else: the handle list names them, and the
// loop is the only thread that starts processes, so no other start sees
// them inheritable.
// When CreateProcessW refuses the program, start_error holds the system's code.
Handle start_child(const std::wstring& program, std::wstring& line, HANDLE in, HANDLE out,
                   HANDLE err, HANDLE job, DWORD& start_error) {
  AttributeList attributes;
  HANDLE inherited[] = {in, out, err};
  if (attributes.get() == nullptr ||
      !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited, sizeof inherited, nullptr, nullptr)) {
    return Handle();
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes.get();
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &started)) {
    start_error = ::GetLastError();
    return Handle();
  }
  Handle process(started.hProcess);
  const Handle thread(started.hThread);
  if (!::AssignProcessToJobObject(job, process.get()) ||
      ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    // A child we could not end with all it starts does not run at all.
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return Handle();
  }
  return process;
}

// How long to wait now: until due, at most one slice.
DWORD wait_ms(Clock::duration span) {
  return static_cast<DWORD>(std::clamp<long long>(
      std::chrono::ceil<std::chrono::milliseconds>(span).count(), 0, SLICE.count()));
}

}  // namespace

// The file CreateProcessW starts: found as Windows finds a command, but
// never in the current folder or our own, where a resident must not pick up
// a stray hox. A batch file is refused: cmd.exe would read its command line
// as a shell does, and no quoting carries the line feeds of a message
// through it. The fix comes first in each problem, so that a cut of it in
// the health line still shows the fix.
ProgramChoice choose_program(const std::string& bin) {
  const auto found = find_windows_program(bin, environment_variable("PATH").value_or(""),
                                          environment_variable("PATHEXT").value_or(""), is_file);
  if (!found) {
    return {"", fmt::format("set HOX_BIN to the host's .exe: no {} found{}", bin,
                            bin.find_first_of("/\\:") == std::string::npos ? " along PATH" : "")};
  }
  if (is_batch_file(*found)) {
    return {"", fmt::format("set HOX_BIN to the host's .exe: {} is a batch file, and cmd.exe "
                            "would read messages as commands",
                            *found)};
  }
  return {*found, ""};
}

HostRun HostCli::run_raw(const std::vector<std::string>& args) const {
  const auto stopping = [this] { return stop_ != nullptr && stop_->stopped(); };
  if (stopping()) return {};
  if (!program_.problem.empty()) {
    HostRun refused;
    refused.not_started = true;
    refused.err = program_.problem + "\n";
    return refused;
  }
  auto wide_line = wide_command_line(bin_, args);
  if (!wide_line) return {};
  const auto program = to_utf16(program_.path);
  if (!program) return {};

  PipeReader out;
  PipeReader err;
  Handle out_write;
  Handle err_write;
  if (!out.open(out_write) || !err.open(err_write)) return {};
  SECURITY_ATTRIBUTES attributes = inheritable();
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  Handle job = make_job();
  if (!nul || !job) return {};
  DWORD start_error = 0;
  const Handle process = start_child(*program, *wide_line, nul.get(), out_write.get(),
                                     err_write.get(), job.get(), start_error);
  // Our copies of the child's ends go at once: the pipes break when the
  // last writer closes its end.
  out_write.reset();
  err_write.reset();
  nul.reset();
  if (!process) {
    return start_error != 0 ? not_started(program_.path, error_text(start_error)) : HostRun{};
  }
  out.start();
  err.start();

  std::string out_bytes;
  std::string err_bytes;
  std::optional<DWORD> status;
  const auto deadline = Clock::now() + timeout_;
  auto stop_reading = deadline;
  HostRun run;

  // Both pipes are read together: a child that fills one while we wait on
  // the other would block forever. One wait covers both reads, the child's
  // exit and a stop request.
  while (!(status && !out.is_open() && !err.is_open())) {
    const auto now = Clock::now();
    if (now >= deadline && !status) {
      run.timed_out = true;
      break;
    }
    if (status && now >= stop_reading) break;

    std::array<HANDLE, 4> handles{};
    DWORD count = 0;
    if (out.is_open()) handles[count++] = out.event();
    if (err.is_open()) handles[count++] = err.event();
    if (!status) handles[count++] = process.get();
    if (stop_ != nullptr && stop_->native().stop_event != nullptr) {
      handles[count++] = stop_->native().stop_event;
    }
    const DWORD woke = ::WaitForMultipleObjects(count, handles.data(), FALSE,
                                                wait_ms((status ? stop_reading : deadline) - now));
    if (woke == WAIT_FAILED) break;
    if (stopping()) {
      run.stopped = !status;  // a child still running is killed below, and the run fails
      break;
    }
    // The wait names one ready handle only: every stream is asked.
    for (auto [reader, bytes] : {std::pair{&out, &out_bytes}, std::pair{&err, &err_bytes}}) {
      if (!reader->is_open()) continue;
      // Beyond the cap the run is of no use, and reading on would only hold
      // the loop: it ends here, keeping what fits.
      if (reader->collect(*bytes, output_cap_) == Read::Over) run.cut = true;
    }
    if (run.cut) break;

    if (!status && ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
      DWORD code = 1;
      status = ::GetExitCodeProcess(process.get(), &code) ? code : 1;
      stop_reading = std::min(deadline, Clock::now() + EXIT_GRACE);
    }
  }

  // While anyone still holds the pipes the whole job is ended: the command
  // itself when it still runs, else what it left behind in the background,
  // which would otherwise pile up run after run. Once the pipes are closed
  // the job is let go, so a daemon that let go of them lives on.
  const bool held = !status || out.is_open() || err.is_open();
  if (held && !::TerminateJobObject(job.get(), 1)) ::TerminateProcess(process.get(), 1);
  if (!status) {
    ::WaitForSingleObject(process.get(), INFINITE);
    status = 1;
    if (!run.killed()) run.timed_out = true;  // the wait itself failed
  }
  out.cancel();
  err.cancel();
  if (!held) release_job(job.get());

  run.ok = !run.killed() && *status == 0;
  host_run_detail::finish_texts(run, std::move(out_bytes), std::move(err_bytes));
  return run;
}

}  // namespace kelto

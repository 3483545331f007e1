#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "platform/command_line_windows.hpp"
#include "platform/handle_windows.hpp"
#include "platform/host_run.hpp"
#include "platform/host_run_child.hpp"
#include "platform/process.hpp"
#include "platform/program_search.hpp"
#include "platform/stop_windows.hpp"
#include "platform/utf16_windows.hpp"

namespace kelto {

namespace {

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

  // Starts the next read unless one is in flight; it completes through the
  // event either way.
  void start() {
    if (!open_ || pending_) return;
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    if (::ReadFile(pipe_.get(), buffer_.get(), READ_BYTES, nullptr, &overlapped_) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
    } else {
      open_ = false;  // broken: every writer has closed its end
    }
  }

  // What a completed read brought, kept until the next start; nothing while
  // the read is in flight. A read that failed closes the pipe. A read may
  // complete empty: a writer's zero-byte write is no end.
  std::string_view take() {
    if (!pending_ || !HasOverlappedIoCompleted(&overlapped_)) return {};
    DWORD got = 0;
    const bool read = ::GetOverlappedResult(pipe_.get(), &overlapped_, &got, FALSE);
    pending_ = false;
    if (!read) {
      open_ = false;
      return {};
    }
    return {buffer_.get(), got};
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

bool is_file(const std::string& path) {
  const auto wide = to_utf16(path);
  if (!wide) return false;
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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

struct Child::Native {
  PipeReader out;
  PipeReader err;
  Handle job;
  Handle process;
  std::optional<Exit> ended;

  Native() = default;
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  // The reads in flight end before their pipes close. Closing the job then
  // ends everything in it, unless it was released.
  ~Native() {
    out.cancel();
    err.cancel();
  }
  PipeReader& reader(Stream stream) { return stream == Stream::Out ? out : err; }
};

std::variant<Child, Child::NotStarted> Child::start(const std::string& path,
                                                    const std::string& name,
                                                    const std::vector<std::string>& args) {
  auto line = wide_command_line(name, args);
  const auto program = to_utf16(path);
  if (!line || !program) return NotStarted{};
  auto native = std::make_unique<Native>();
  Handle out_write;
  Handle err_write;
  if (!native->out.open(out_write) || !native->err.open(err_write)) return NotStarted{};
  SECURITY_ATTRIBUTES attributes = inheritable();
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  native->job = make_job();
  if (!nul || !native->job) return NotStarted{};
  DWORD start_error = 0;
  native->process = start_child(*program, *line, nul.get(), out_write.get(), err_write.get(),
                                native->job.get(), start_error);
  // Our copies of the child's ends go at once: the pipes break when the
  // last writer closes its end.
  out_write.reset();
  err_write.reset();
  nul.reset();
  if (!native->process) return NotStarted{start_error != 0 ? error_text(start_error) : ""};
  native->out.start();
  native->err.start();
  return Child(std::move(native));
}

bool Child::wait(Clock::time_point until, const StopListener* stop) {
  std::array<HANDLE, 4> handles{};
  DWORD count = 0;
  for (const Stream stream : {Stream::Out, Stream::Err}) {
    PipeReader& reader = native_->reader(stream);
    reader.start();
    if (reader.is_open()) handles[count++] = reader.event();
  }
  if (!native_->ended) handles[count++] = native_->process.get();
  if (stop != nullptr && stop->native().stop_event != nullptr) {
    handles[count++] = stop->native().stop_event;
  }
  if (count == 0) return true;
  const auto ms = std::clamp<long long>(
      std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count(), 0, INFINITE - 1);
  return ::WaitForMultipleObjects(count, handles.data(), FALSE, static_cast<DWORD>(ms)) !=
         WAIT_FAILED;
}

std::string_view Child::read(Stream stream) { return native_->reader(stream).take(); }

bool Child::open(Stream stream) const { return native_->reader(stream).is_open(); }

std::optional<Child::Exit> Child::exit() {
  if (!native_->ended && ::WaitForSingleObject(native_->process.get(), 0) == WAIT_OBJECT_0) {
    DWORD code = 1;
    const bool known = ::GetExitCodeProcess(native_->process.get(), &code);
    native_->ended = known && code == 0 ? Exit::Success : Exit::Failure;
  }
  return native_->ended;
}

void Child::kill_tree() {
  if (!::TerminateJobObject(native_->job.get(), 1)) ::TerminateProcess(native_->process.get(), 1);
  if (!native_->ended) ::WaitForSingleObject(native_->process.get(), INFINITE);
}

void Child::release() { release_job(native_->job.get()); }

Child::Child(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Child::~Child() = default;

}  // namespace kelto

#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/files.hpp"
#include "platform/files_native.hpp"
#include "platform/handle_windows.hpp"
#include "platform/process.hpp"
#include "platform/utf16_windows.hpp"

namespace kelto {

namespace {

// The path as the wide API takes it: absolute, and with the `\\?\` prefix
// that lifts the 260-character limit; a long owner's file name alone may
// come near 255.
std::wstring api_path(const std::filesystem::path& path) {
  // A device's or a pipe's name (\\.\NUL, \\.\pipe\name) and one already
  // prefixed go as they are.
  if (path.native().starts_with(L"\\\\.\\") || path.native().starts_with(L"\\\\?\\")) {
    return path.native();
  }
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  std::wstring text = full.lexically_normal().make_preferred().wstring();
  if (text.starts_with(L"\\\\?\\")) return text;
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
  if (text.size() >= 2 && text[1] == L':') return L"\\\\?\\" + text;
  return text;  // not absolute after all: leave it to the system
}

std::string failure(std::string_view what, const std::filesystem::path& path, DWORD code) {
  return fmt::format("{} {}: {}", what, path_text(path), error_text(code));
}

bool write_all(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD written = 0;
    if (::WriteFile(file, text.data(), chunk, &written, nullptr) == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

// Whether the file of size_bytes holds bytes after its last line feed: a
// line torn by a crash in the middle of its append. A file that cannot be
// looked at counts as whole, so that the line is still written. A read at
// an offset leaves the appends at the file's end.
bool ends_torn(HANDLE file, std::optional<std::uint64_t> size_bytes) {
  if (!size_bytes || *size_bytes == 0) return false;
  const std::uint64_t last_at = *size_bytes - 1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(last_at);
  at.OffsetHigh = static_cast<DWORD>(last_at >> 32);
  char last = '\n';
  DWORD got = 0;
  return ::ReadFile(file, &last, 1, &got, &at) != 0 && got == 1 && last != '\n';
}

// A path from a variable's UTF-8 value; the narrow path constructor would
// read it in the system's code page.
std::filesystem::path path_of(const std::string& value) {
  return std::filesystem::path(to_utf16(value).value_or(L""));
}

}  // namespace

namespace {

// What an open handle is when it is no file on disk, as refusals name it;
// none for a file on disk. Opening a pipe or a device does not wait; only
// reading it would.
std::optional<std::string_view> irregular_kind(HANDLE file) {
  switch (::GetFileType(file)) {
    case FILE_TYPE_DISK:
      return std::nullopt;
    case FILE_TYPE_PIPE:
      return "a pipe";
    case FILE_TYPE_CHAR:
      return "a character device";
    default:
      return "no file on disk";
  }
}

}  // namespace

std::variant<FileReader, ReadFailure> FileReader::open(const std::filesystem::path& path) {
  Handle file(::CreateFileW(api_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ReadFailure{failure("open", path, ::GetLastError())};
  if (const auto kind = irregular_kind(file.get()))
    return ReadFailure{irregular_reason(path, *kind)};
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) == 0) {
    return ReadFailure{failure("size", path, ::GetLastError())};
  }
  return FileReader(reinterpret_cast<std::intptr_t>(file.release()), path,
                    static_cast<std::uint64_t>(size.QuadPart));
}

FileReader::FileReader(FileReader&& other) noexcept
    : native_(std::exchange(other.native_, 0)), path_(std::move(other.path_)), size_(other.size_) {}

FileReader::~FileReader() {
  if (native_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

std::optional<ReadFailure> FileReader::seek(std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (::SetFilePointerEx(reinterpret_cast<HANDLE>(native_), to, nullptr, FILE_BEGIN) == 0) {
    return ReadFailure{failure("seek", path_, ::GetLastError())};
  }
  return std::nullopt;
}

std::variant<std::size_t, ReadFailure> FileReader::read(char (&buf)[READ_CHUNK_BYTES]) {
  DWORD got = 0;
  if (::ReadFile(reinterpret_cast<HANDLE>(native_), buf, sizeof buf, &got, nullptr) == 0) {
    return ReadFailure{failure("read", path_, ::GetLastError())};
  }
  return std::size_t{got};
}

// Opened for no access at all, which a folder takes too with backup
// semantics.
std::optional<std::string> irregular_file(const std::filesystem::path& path) {
  const Handle file(::CreateFileW(api_path(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  if (const auto kind = irregular_kind(file.get())) return std::string(*kind);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.get(), &info) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "a folder";
  }
  return std::nullopt;
}

std::optional<std::string> make_private(const std::filesystem::path&) { return std::nullopt; }

// FILETIME counts 100 ns from 1601; the Unix epoch is 11644473600 s later.
std::optional<std::uint64_t> modified_ms(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (::GetFileAttributesExW(api_path(path).c_str(), GetFileExInfoStandard, &info) == 0) {
    return std::nullopt;
  }
  constexpr std::uint64_t UNIX_EPOCH_TICKS = 116444736000000000;
  const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                              info.ftLastWriteTime.dwLowDateTime;
  if (ticks < UNIX_EPOCH_TICKS) return std::nullopt;
  return (ticks - UNIX_EPOCH_TICKS) / 10000;
}

namespace {

// The file's size; none when it cannot be had.
std::optional<std::uint64_t> size_of(HANDLE file) {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) == 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Cuts the file at path back to size_bytes, through a handle of its own:
// the appending one may not set the file's end. Whether it did.
bool cut_back(const std::filesystem::path& path, std::uint64_t size_bytes) {
  Handle file(::CreateFileW(api_path(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size_bytes);
  return ::SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof end) != 0;
}

}  // namespace

// With FILE_APPEND_DATA and no FILE_WRITE_DATA, Windows writes each
// WriteFile at the file's end as one step. Wine seeks to the end and then
// writes, and of two writers there one may write over the other's line; so
// each writer also holds an exclusive lock for its append, on one byte far
// past any log's end, where it stops no reader. Under the lock the file's
// size is where the line begins, and a second write for the rest of a
// short one lands right after the first; an append that fails part way
// cuts the file back to that size, taking off only its own bytes, so that
// a retry never leaves the line twice. The look at the last byte is made
// under the lock as well. Delete sharing lets another process move the
// file aside meanwhile.
std::optional<std::string> append_line(const std::filesystem::path& path, std::string_view line) {
  // Reading is what LockFileEx asks of a handle besides appending.
  Handle file(::CreateFileW(api_path(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return failure("open", path, ::GetLastError());
  if (const auto kind = irregular_kind(file.get())) return irregular_reason(path, *kind);
  OVERLAPPED turn{};
  turn.OffsetHigh = 0x7FFFFFFF;
  if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) == 0) {
    return failure("lock", path, ::GetLastError());
  }
  const std::optional<std::uint64_t> before = size_of(file.get());
  std::string held;
  line = appended_text(line, ends_torn(file.get(), before), held);
  const std::size_t allowed = append_bytes_allowed(line.size());
  std::size_t written = 0;
  DWORD code = ERROR_SUCCESS;
  while (written < allowed) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(allowed - written, 1u << 30));
    DWORD wrote = 0;
    if (::WriteFile(file.get(), line.data() + written, chunk, &wrote, nullptr) == 0) {
      code = ::GetLastError();
      break;
    }
    if (wrote == 0) break;
    written += wrote;
  }
  if (written == line.size()) {
    ::UnlockFileEx(file.get(), 0, 1, 0, &turn);
    // The line is whole in the file: a close that fails now must not make
    // a retry write it again.
    (void)file.close();
    return std::nullopt;
  }
  if (code == ERROR_SUCCESS) code = ERROR_DISK_FULL;  // a short write says no more
  std::string reason = written == 0
                           ? failure("write", path, code)
                           : fmt::format("write {}: {} of {} bytes written: {}", path_text(path),
                                         written, line.size(), error_text(code));
  if (written != 0 && (!before || !cut_back(path, *before))) {
    reason += fmt::format("; its {} bytes are left in the file", written);
  }
  ::UnlockFileEx(file.get(), 0, 1, 0, &turn);
  return reason;
}

std::optional<std::string> remove_file(const std::filesystem::path& path) {
  if (::DeleteFileW(api_path(path).c_str()) != 0) return std::nullopt;
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
  return failure("remove", path, code);
}

std::uint64_t file_bytes(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (::GetFileAttributesExW(api_path(path).c_str(), GetFileExInfoStandard, &info) == 0) return 0;
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

// CREATE_NEW makes the file new or fails.
std::optional<WriteRefusal> write_synced(const std::filesystem::path& tmp,
                                         const TextSource& source) {
  Handle file(::CreateFileW(api_path(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = ::GetLastError();
    return WriteRefusal{failure("open", tmp, code),
                        code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS};
  }
  // After a failed write the pieces still to come are passed over.
  DWORD code = ERROR_SUCCESS;
  auto problem = source([&](std::string_view piece) {
    if (code == ERROR_SUCCESS && !write_all(file.get(), piece)) code = ::GetLastError();
  });
  if (problem) return WriteRefusal{std::move(*problem)};
  if (code == ERROR_SUCCESS && ::FlushFileBuffers(file.get()) == 0) code = ::GetLastError();
  if (code != ERROR_SUCCESS) return WriteRefusal{failure("write", tmp, code)};
  if (!file.close()) return WriteRefusal{failure("close", tmp, ::GetLastError())};
  return std::nullopt;
}

// The standard library makes the folders with the system's own calls; a
// folder there takes its access from the folder above, as the user's own
// application data does.
std::optional<std::string> create_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

// MOVEFILE_WRITE_THROUGH returns only once the rename is on disk, as the
// folder's sync does on POSIX. Windows refuses to replace a file that
// another program holds open without delete sharing, as virus scanners,
// indexers, backup and sync tools do for a moment.
std::optional<RenameRefusal> rename_synced(const std::filesystem::path& tmp,
                                           const std::filesystem::path& path) {
  if (::MoveFileExW(api_path(tmp).c_str(), api_path(path).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
    return std::nullopt;
  }
  const DWORD code = ::GetLastError();
  return RenameRefusal{failure("rename onto", path, code),
                       code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION};
}

std::filesystem::path state_base() {
  const auto xdg = environment_variable("XDG_STATE_HOME");
  if (xdg && !xdg->empty()) return path_of(*xdg) / "kelto";
  const auto local = environment_variable("LOCALAPPDATA");
  if (local && !local->empty()) return path_of(*local) / "kelto";
  const auto profile = environment_variable("USERPROFILE");
  if (profile && !profile->empty()) return path_of(*profile) / "AppData" / "Local" / "kelto";
  return "kelto";
}

std::string_view state_location_help() {
  return "  %LOCALAPPDATA%\\kelto\\state\\<owner>.json, or\n"
         "  %XDG_STATE_HOME%\\kelto\\state\\<owner>.json when XDG_STATE_HOME is set\n";
}

// NTFS and FAT fold case and keep device names.
FileNameRules native_file_name_rules() { return {.case_folded = true, .device_names = true}; }

}  // namespace kelto

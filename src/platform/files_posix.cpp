#include "platform/files_posix.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "platform/files.hpp"
#include "platform/files_native.hpp"
#include "platform/process.hpp"

namespace kelto {

namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path_text(path),
                     std::error_code(err, std::system_category()).message());
}

// Writes all of text to fd, riding out short writes and interruptions.
bool write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the file of size_bytes holds bytes after its last line feed: a
// line torn by a crash in the middle of its append. A file that cannot be
// looked at counts as whole, so that the line is still written.
bool ends_torn(int fd, off_t size_bytes) {
  if (size_bytes <= 0) return false;
  char last = '\n';
  ssize_t n = 0;
  do {
    n = ::pread(fd, &last, 1, size_bytes - 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 && last != '\n';
}

// Takes the file's lock, which every append_line holds for its append;
// whether it has it. A file system that keeps no locks still takes lines.
bool lock_for_append(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Takes off the `written` bytes a failed append left at the file's end,
// cutting it to `before`, its size under the lock; with no lock (before
// -1), only while the file still ends with them, lest another's line that
// came after them go too. Whether the bytes are gone.
bool cut_back(int fd, off_t before, std::size_t written) {
  off_t to = before;
  if (before < 0) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    struct stat info {};
    if (at < 0 || ::fstat(fd, &info) != 0 || info.st_size != at) return false;
    to = at - static_cast<off_t>(written);
  }
  if (to < 0) return false;
  while (::ftruncate(fd, to) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

namespace {

// What a file of this mode is, as refusals name it.
std::string_view kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of no kind known";
}

// Opens path as flags ask, without waiting on a FIFO or a device
// (O_NONBLOCK), and keeps it open only when it is a regular file; that
// file, without O_NONBLOCK again, and what fstat says of it, or the reason.
std::variant<int, std::string> open_regular(const std::filesystem::path& path, int flags,
                                            struct stat& info) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text("open", path, errno);
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return errno_text("stat", path, err);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return irregular_reason(path, kind_of(info.st_mode));
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return errno_text("open", path, err);
  }
  return fd;
}

}  // namespace

std::variant<FileReader, ReadFailure> FileReader::open(const std::filesystem::path& path) {
  struct stat info {};
  auto opened = open_regular(path, O_RDONLY, info);
  if (auto* reason = std::get_if<std::string>(&opened)) return ReadFailure{std::move(*reason)};
  return FileReader(std::get<int>(opened), path, static_cast<std::uint64_t>(info.st_size));
}

FileReader::FileReader(FileReader&& other) noexcept
    : native_(std::exchange(other.native_, -1)),
      path_(std::move(other.path_)),
      size_(other.size_) {}

FileReader::~FileReader() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

std::optional<ReadFailure> FileReader::seek(std::uint64_t offset) {
  if (::lseek(static_cast<int>(native_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return ReadFailure{errno_text("seek", path_, errno)};
  }
  return std::nullopt;
}

std::variant<std::size_t, ReadFailure> FileReader::read(char (&buf)[READ_CHUNK_BYTES]) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(native_), buf, sizeof buf);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return ReadFailure{errno_text("read", path_, errno)};
  }
}

std::optional<std::string> irregular_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
  return std::string(kind_of(info.st_mode));
}

std::optional<std::string> make_private(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return errno_text("stat", path, errno);
  }
  if (!S_ISREG(info.st_mode) || (info.st_mode & 077) == 0) return std::nullopt;
  if (::chmod(path.c_str(), info.st_mode & 0700) != 0) return errno_text("chmod", path, errno);
  return std::nullopt;
}

std::optional<std::uint64_t> modified_ms(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const timespec modified = modified_at(info);
  if (modified.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(modified.tv_sec) * 1000 +
         static_cast<std::uint64_t>(modified.tv_nsec) / 1000000;
}

// O_APPEND moves to the end and writes in one step: the lines of two
// processes never overlap. Every appender also holds the file's lock for
// its append, so that the file's size, taken under it, is where its line
// begins: an append that fails part way cuts the file back to that size,
// taking off only its own bytes, and leaves the file as it was. A line
// that stopped short would otherwise stay in the file, and when it stopped
// just before its line feed, a retry would leave the same line twice.
// Under the lock, a second write for the rest of a short one lands right
// after the first. Without the lock (a file system that keeps none), there
// is one write, as a second could land after another process's line, and
// the cut is made only when the file still ends with this append.
std::optional<std::string> append_line(const std::filesystem::path& path, std::string_view line) {
  struct stat info {};
  auto opened = open_regular(path, O_RDWR | O_APPEND | O_CREAT, info);
  if (auto* reason = std::get_if<std::string>(&opened)) return std::move(*reason);
  const int fd = std::get<int>(opened);
  const bool locked = lock_for_append(fd);
  const off_t before = ::fstat(fd, &info) == 0 ? info.st_size : -1;
  std::string held;
  line = appended_text(line, ends_torn(fd, before), held);
  const std::size_t allowed = append_bytes_allowed(line.size());
  std::size_t written = 0;
  int err = 0;
  while (written < allowed) {
    const ssize_t n = ::write(fd, line.data() + written, allowed - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(n);
    if (!locked) break;
  }
  if (written == line.size()) {
    ::close(fd);
    return std::nullopt;
  }
  if (err == 0) err = ENOSPC;  // a short write says no more; a full disk is the usual cause
  std::string failure =
      written == 0
          ? errno_text("write", path, err)
          : fmt::format("write {}: {} of {} bytes written: {}", path_text(path), written,
                        line.size(), std::error_code(err, std::system_category()).message());
  if (written != 0 && !cut_back(fd, locked ? before : -1, written)) {
    failure += fmt::format("; its {} bytes are left in the file", written);
  }
  ::close(fd);
  return failure;
}

std::optional<std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_text("remove", path, errno);
  return std::nullopt;
}

std::uint64_t file_bytes(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// O_EXCL makes the file new or fails, and follows no link of that name.
std::optional<WriteRefusal> write_synced(const std::filesystem::path& tmp,
                                         const TextSource& source) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return WriteRefusal{errno_text("open", tmp, errno), errno == EEXIST};
  // After a failed write the pieces still to come are passed over.
  int err = 0;
  auto problem = source([&](std::string_view piece) {
    if (err == 0 && !write_all(fd, piece)) err = errno;
  });
  if (!problem && err == 0 && !flush_to_disk(fd)) err = errno;
  if (problem || err != 0) {
    ::close(fd);
    if (problem) return WriteRefusal{std::move(*problem)};
    return WriteRefusal{errno_text("write", tmp, err)};
  }
  if (::close(fd) != 0) return WriteRefusal{errno_text("close", tmp, errno)};
  return std::nullopt;
}

// Each missing folder is made 0700 by mkdir itself, so that it is never
// open to others for a moment; the umask can take bits away, never add.
std::optional<std::string> create_folders(const std::filesystem::path& dir) {
  const auto reason = [](int err) {
    return std::error_code(err, std::system_category()).message();
  };
  // The folders to make, the deepest first.
  std::vector<std::filesystem::path> missing;
  struct stat info {};
  for (auto at = dir; !at.empty(); at = at.parent_path()) {
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return reason(missing.empty() ? EEXIST : ENOTDIR);
      break;
    }
    if (errno != ENOENT) return reason(errno);
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    if (::mkdir(made->c_str(), 0700) == 0) continue;
    const int err = errno;
    // Another process may make the same folder meanwhile.
    if (err == EEXIST && ::stat(made->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return reason(err);
  }
  return std::nullopt;
}

// The rename is atomic; syncing the folder afterwards makes the rename
// itself survive a power loss. POSIX replaces a file whoever holds it open,
// so a refusal is never a passing one.
std::optional<RenameRefusal> rename_synced(const std::filesystem::path& tmp,
                                           const std::filesystem::path& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return RenameRefusal{errno_text("rename onto", path, errno)};
  }
  const auto dir = path.parent_path();
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return RenameRefusal{errno_text("open", dir, errno)};
  const bool synced = flush_to_disk(dir_fd);
  const int err = errno;
  ::close(dir_fd);
  if (!synced) return RenameRefusal{errno_text("sync", dir, err)};
  return std::nullopt;
}

std::filesystem::path state_base() {
  const auto xdg = environment_variable("XDG_STATE_HOME");
  if (xdg && !xdg->empty()) return std::filesystem::path(*xdg) / "kelto";
  const std::filesystem::path home = environment_variable("HOME").value_or("");
  return home / ".local" / "state" / "kelto";
}

std::string_view state_location_help() {
  return "  $XDG_STATE_HOME/kelto/state/<owner>.json, or\n"
         "  $HOME/.local/state/kelto/state/<owner>.json when XDG_STATE_HOME is unset\n";
}

}  // namespace kelto

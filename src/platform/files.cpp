#include "platform/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/files_native.hpp"
#include "platform/process.hpp"

namespace kelto {

namespace {

// Hands the bytes from where file is to its end to `chunk`, a piece at a
// time.
std::optional<ReadFailure> read_chunks(FileReader& file,
                                       const std::function<void(std::string_view)>& chunk) {
  char buf[READ_CHUNK_BYTES];
  for (;;) {
    auto got = file.read(buf);
    if (auto* failure = std::get_if<ReadFailure>(&got)) return std::move(*failure);
    const std::size_t n = std::get<std::size_t>(got);
    if (n == 0) return std::nullopt;
    chunk(std::string_view(buf, n));
  }
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto read = read_file_checked(path);
  if (auto* text = std::get_if<std::string>(&read)) return std::move(*text);
  return std::nullopt;
}

std::variant<std::string, ReadFailure> read_file_checked(const std::filesystem::path& path) {
  auto opened = FileReader::open(path);
  if (auto* failure = std::get_if<ReadFailure>(&opened)) return std::move(*failure);
  std::string text;
  if (auto failure = read_chunks(std::get<FileReader>(opened),
                                 [&](std::string_view chunk) { text.append(chunk); })) {
    return std::move(*failure);
  }
  return text;
}

std::optional<ReadFailure> read_lines(const std::filesystem::path& path,
                                      const std::function<void(std::string_view)>& line,
                                      std::size_t max_line_bytes, std::uint64_t last_bytes) {
  auto opened = FileReader::open(path);
  if (auto* failure = std::get_if<ReadFailure>(&opened)) return std::move(*failure);
  FileReader& file = std::get<FileReader>(opened);
  // A line begins at the file's start or after a line feed: read from the
  // byte before the last last_bytes and pass over all up to the first line
  // feed, and the lines handed on are exactly those that begin within them.
  bool skipping = false;
  if (file.size() > last_bytes) {
    if (auto failure = file.seek(file.size() - last_bytes - 1)) return failure;
    skipping = true;
  }
  std::string partial;
  bool overlong = false;
  const auto hand_on = [&](std::string_view text) {
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (!overlong) line(text);
    overlong = false;
  };
  const auto keep = [&](std::string_view text) {
    overlong = overlong || partial.size() + text.size() > max_line_bytes;
    if (overlong) {
      partial.clear();
    } else {
      partial.append(text);
    }
  };
  auto failure = read_chunks(file, [&](std::string_view chunk) {
    if (skipping) {
      const std::size_t end = chunk.find('\n');
      if (end == std::string_view::npos) return;
      chunk.remove_prefix(end + 1);
      skipping = false;
    }
    for (std::size_t end = chunk.find('\n'); end != std::string_view::npos;
         end = chunk.find('\n')) {
      if (partial.empty() && !overlong) {
        hand_on(chunk.substr(0, end));
      } else {
        keep(chunk.substr(0, end));
        hand_on(partial);
        partial.clear();
      }
      chunk.remove_prefix(end + 1);
    }
    keep(chunk);
  });
  if (!partial.empty()) hand_on(partial);
  return failure;
}

std::string irregular_reason(const std::filesystem::path& path, std::string_view what) {
  return fmt::format("open {}: not a regular file ({})", path_text(path), what);
}

std::optional<std::string> rename_file(const std::filesystem::path& from,
                                       const std::filesystem::path& to) {
  auto refused = rename_synced(from, to);
  if (!refused) return std::nullopt;
  return std::move(refused->reason);
}

std::string_view appended_text(std::string_view line, bool torn, std::string& held) {
  if (!torn) return line;
  held.reserve(line.size() + 1);
  held += '\n';
  held += line;
  return held;
}

namespace {

// How many bytes short of its text each append stops, as stop_appends_short
// sets it for the thread that set it: a test may append whole lines from
// another.
thread_local std::optional<std::size_t> appends_short_by;

}  // namespace

std::size_t append_bytes_allowed(std::size_t text_bytes) {
  if (!appends_short_by) return text_bytes;
  return text_bytes - std::min(text_bytes, *appends_short_by);
}

void stop_appends_short(std::optional<std::size_t> bytes_short) { appends_short_by = bytes_short; }

namespace {

// Small pieces are gathered into writes of about this size.
constexpr std::size_t WRITE_CHUNK_BYTES = 64 << 10;
// A temporary file name already there was left by an ended process that
// had this process's id; so many serials are tried past it.
constexpr int TAKEN_NAME_TRIES = 100;

// The replaces this process made, each naming its temporary file.
std::atomic<std::uint64_t> replace_serial{0};
// How many FailingReplaces live.
std::atomic<int> failing_replaces{0};

void pause_before_rename() {
  std::this_thread::sleep_for(std::chrono::milliseconds(RENAME_PAUSE_MS));
}

std::optional<std::string> rename_retrying(const std::filesystem::path& tmp,
                                           const std::filesystem::path& path,
                                           const std::function<void()>& pause) {
  for (int tries = 1;; ++tries) {
    auto refused = rename_synced(tmp, path);
    if (!refused) return std::nullopt;
    if (!refused->held || tries == RENAME_TRIES) return std::move(refused->reason);
    pause();
  }
}

// The longest start of name within max_bytes that ends between two
// characters of UTF-8.
std::string_view cut_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return name;
  std::size_t keep = max_bytes;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep);
}

std::string temporary_name(std::string_view name, std::uint64_t pid, std::uint64_t serial) {
  const std::string suffix = fmt::format(".{}.{}.tmp", pid, serial);
  return fmt::format("{}{}", cut_name(name, FILE_NAME_MAX_BYTES - suffix.size()), suffix);
}

std::optional<std::uint64_t> whole_number(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// The process id a temporary file of name's replaces carries, when
// candidate is the name of one; none when it is not.
std::optional<std::uint64_t> temporary_pid(std::string_view name, std::string_view candidate) {
  if (!candidate.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = candidate.substr(0, candidate.size() - 4);
  const std::size_t serial_dot = rest.rfind('.');
  if (serial_dot == std::string_view::npos) return std::nullopt;
  const auto serial = whole_number(rest.substr(serial_dot + 1));
  rest = rest.substr(0, serial_dot);
  const std::size_t pid_dot = rest.rfind('.');
  if (!serial || pid_dot == std::string_view::npos) return std::nullopt;
  const auto pid = whole_number(rest.substr(pid_dot + 1));
  // Exactly the name temporary_name gives: the same cut, no leading zero.
  if (!pid || temporary_name(name, *pid, *serial) != candidate) return std::nullopt;
  return pid;
}

// The name of a folder's entry as UTF-8; none when the system's name has
// no such spelling (on Windows, a lone surrogate).
std::optional<std::string> entry_name(const std::filesystem::path& entry) {
  try {
    return path_text(entry.filename());
  } catch (...) {
    return std::nullopt;
  }
}

// Writes what source makes into a temporary file of path's own, made new
// for it: that file, or the reason, with no temporary file left.
std::variant<std::filesystem::path, std::string> write_temporary(const std::filesystem::path& path,
                                                                 const TextSource& source) {
  for (int tries = 1;; ++tries) {
    const auto tmp = temporary_path(path, process_id(), ++replace_serial);
    const auto failing = [&](const TextSink& write) -> std::optional<std::string> {
      write("part of a text");
      return fmt::format("write {}: no space left (a test's fault)", path_text(tmp));
    };
    // Source runs only once tmp is open, so a name that was taken leaves
    // it still to run.
    auto refused = write_synced(tmp, failing_replaces > 0 ? TextSource(failing) : source);
    if (!refused) return tmp;
    if (refused->taken && tries < TAKEN_NAME_TRIES) continue;
    if (!refused->taken) (void)remove_file(tmp);
    return std::move(refused->reason);
  }
}

std::optional<std::string> replace_through(const std::filesystem::path& path,
                                           const TextSource& source,
                                           const std::function<void()>& pause) {
  auto written = write_temporary(path, source);
  if (auto* error = std::get_if<std::string>(&written)) return std::move(*error);
  const auto& tmp = std::get<std::filesystem::path>(written);
  auto refused = rename_retrying(tmp, path, pause);
  if (refused) (void)remove_file(tmp);
  return refused;
}

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& path, std::uint64_t pid,
                                     std::uint64_t serial) {
  return path.parent_path() /
         path_from_text(temporary_name(path_text(path.filename()), pid, serial));
}

std::size_t remove_stale_temporaries(const std::filesystem::path& path, std::uint64_t now_ms) {
  const auto name = entry_name(path);
  if (!name) return 0;
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  std::size_t removed = 0;
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    const auto& entry = entries->path();
    const auto candidate = entry_name(entry);
    const auto pid = candidate ? temporary_pid(*name, *candidate) : std::nullopt;
    if (!pid) continue;
    const auto written = modified_ms(entry);
    const bool untouched = written && now_ms >= *written + STALE_TEMPORARY_MS;
    if (*pid != process_id() && process_running(*pid) && !untouched) continue;
    if (!remove_file(entry)) ++removed;
  }
  return removed;
}

std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view text) {
  return replace_file(path, text, pause_before_rename);
}

std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view text,
                                        const std::function<void()>& pause) {
  const auto whole = [&](const TextSink& write) -> std::optional<std::string> {
    write(text);
    return std::nullopt;
  };
  return replace_through(path, whole, pause);
}

std::optional<std::string> replace_file_from(const std::filesystem::path& path,
                                             const TextSource& source) {
  const auto gathered = [&](const TextSink& write) {
    std::string pending;
    pending.reserve(WRITE_CHUNK_BYTES);
    auto problem = source([&](std::string_view piece) {
      if (pending.size() + piece.size() > WRITE_CHUNK_BYTES && !pending.empty()) {
        write(pending);
        pending.clear();
      }
      if (piece.size() >= WRITE_CHUNK_BYTES) {
        write(piece);
      } else {
        pending.append(piece);
      }
    });
    if (!problem && !pending.empty()) write(pending);
    return problem;
  };
  return replace_through(path, gathered, pause_before_rename);
}

FailingReplaces::FailingReplaces() { ++failing_replaces; }
FailingReplaces::~FailingReplaces() { --failing_replaces; }

}  // namespace kelto

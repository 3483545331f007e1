#include "platform/files.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/files_native.hpp"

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
                                      std::size_t max_line_bytes) {
  auto opened = FileReader::open(path);
  if (auto* failure = std::get_if<ReadFailure>(&opened)) return std::move(*failure);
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
  auto failure = read_chunks(std::get<FileReader>(opened), [&](std::string_view chunk) {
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

// Small pieces are gathered into writes of about this size.
constexpr std::size_t WRITE_CHUNK_BYTES = 64 << 10;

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

}  // namespace

std::optional<std::string> replace_file(const std::filesystem::path& path,
                                        const std::filesystem::path& tmp, std::string_view text) {
  return replace_file(path, tmp, text, pause_before_rename);
}

std::optional<std::string> replace_file(const std::filesystem::path& path,
                                        const std::filesystem::path& tmp, std::string_view text,
                                        const std::function<void()>& pause) {
  const auto whole = [&](const TextSink& write) -> std::optional<std::string> {
    write(text);
    return std::nullopt;
  };
  if (auto error = write_synced(tmp, whole)) return error;
  return rename_retrying(tmp, path, pause);
}

std::optional<std::string> replace_file_from(const std::filesystem::path& path,
                                             const std::filesystem::path& tmp,
                                             const TextSource& source) {
  bool made = true;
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
    if (problem) {
      made = false;
    } else if (!pending.empty()) {
      write(pending);
    }
    return problem;
  };
  if (auto error = write_synced(tmp, gathered)) {
    // Source runs only once tmp is open, so tmp is then this call's own,
    // holding part of a text. A failed write leaves tmp as replace_file
    // does: it may be what stopped the open.
    if (!made) (void)remove_file(tmp);
    return error;
  }
  return rename_retrying(tmp, path, pause_before_rename);
}

}  // namespace kelto

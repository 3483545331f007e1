#include "main/log.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "text.hpp"

namespace kelto {

std::filesystem::path older_log_path(const std::filesystem::path& path) {
  std::filesystem::path older = path;
  older += ".1";
  return older;
}

std::string log_line(std::string_view date_time, std::uint64_t pid, std::string_view text,
                     std::string_view link) {
  std::string masked = redact_link(text, link);
  // A carriage return or a line feed would let a text forge lines of its own.
  for (char& c : masked) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') c = ' ';
  }
  return fmt::format("{} [{}] {}\n", date_time, pid, cut_chars(masked, LOG_TEXT_MAX_CHARS));
}

bool log_moves_aside(std::uint64_t size_bytes, std::size_t line_bytes, std::uint64_t max_bytes) {
  return size_bytes > 0 && size_bytes + line_bytes > max_bytes;
}

void Log::say(std::string_view text) {
  // What is said may quote the host; standard error may be a terminal.
  ports_.to_stderr(terminal_lines(redact_link(text, link_)));
  keep(text);
}

void Log::note(std::string_view text) { keep(text); }

// A log holds no line back for a later write, so each line is a try of
// its own: the backoff, which times the tries of what waits, has nothing
// to time here, and a log that comes back is written from its next line.
void Log::keep(std::string_view text) {
  if (file_.empty()) return;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    const std::uint64_t now = ports_.now_ms();
    const auto failure = append(line, now);
    const auto stamp = [this](std::uint64_t ms) { return ports_.date_time(ms); };
    const auto words = tries_.tried(now, failure, stamp);
    if (failure) ++missed_;
    if (!words) continue;
    if (failure) {
      ports_.to_stderr(fmt::format("kelto-shell: {}\n", redact_link(*words, link_)));
      continue;
    }
    // After the line that landed: the file shows where its gap ends.
    const std::string again = fmt::format("kelto-shell: {}; {} did not reach it meanwhile", *words,
                                          counted(missed_, "line"));
    missed_ = 0;
    ports_.to_stderr(redact_link(again, link_) + "\n");
    (void)append(again, now);
  }
}

std::optional<std::string> Log::append(std::string_view text, std::uint64_t now) {
  const std::string line = log_line(ports_.date_time(now), ports_.pid, text, link_);
  if (log_moves_aside(file_bytes(file_), line.size(), ports_.max_bytes)) {
    if (auto failure = move_aside(line.size())) return failure;
  }
  if (!append_line(file_, line)) return std::nullopt;
  // The folder is made when a line first needs it, and again should it go.
  const auto folder = file_.parent_path();
  if (const auto error = create_folders(folder)) {
    return fmt::format("log dir create failed under {}: {}", path_text(folder), *error);
  }
  return append_line(file_, line);
}

// Two instances may find the file full at once. Each first takes the file
// under a name of its own, which one rename does whole: one of them takes
// the full file and moves it to <name>.1; the other finds the log gone, or
// takes the file the first one's lines began a moment later, and gives its
// lines back. So no older file is replaced by a file just begun.
std::optional<std::string> Log::move_aside(std::size_t line_bytes) {
  std::filesystem::path taken = file_;
  taken += fmt::format(".moving-{}", ports_.pid);
  if (const auto refused = rename_file(file_, taken)) {
    if (!log_moves_aside(file_bytes(file_), line_bytes, ports_.max_bytes)) return std::nullopt;
    return "the full log could not move aside: " + *refused;
  }
  if (log_moves_aside(file_bytes(taken), line_bytes, ports_.max_bytes)) {
    const auto refused = rename_file(taken, older_log_path(file_));
    if (!refused) return std::nullopt;
    // The older file cannot be replaced (on Windows, a program holds it):
    // the full file goes back in its place. A line another instance wrote
    // in that moment is lost with the file just begun.
    (void)rename_file(taken, file_);
    return "the full log could not move aside: " + *refused;
  }
  const auto begun = read_file_checked(taken);
  if (const auto* failure = std::get_if<ReadFailure>(&begun)) return failure->reason;
  if (auto failure = append_line(file_, std::get<std::string>(begun))) return failure;
  return remove_file(taken);
}

Log& process_log() {
  static Log log(Log::Ports{
      [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
      },
      now_ms,
      local_date_time,
      process_id(),
  });
  return log;
}

void diagnose(std::string_view text) { process_log().say(fmt::format("kelto-shell: {}\n", text)); }

void log_note(std::string_view text) { process_log().note(fmt::format("kelto-shell: {}\n", text)); }

}  // namespace kelto

#include "history/history_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>
#include <vector>

#include "history/page.hpp"
#include "platform/clock.hpp"
#include "version.hpp"

namespace kelto {

namespace {

// The lines of a history as a trim sees them.
struct LineSizes {
  // Per line, its size on disk with its line feed, or 0 for a line to drop.
  std::vector<std::uint32_t> sizes;
  std::uint64_t seen_bytes = 0;  // of every line handed on, dropped or not
  std::uint64_t kept_bytes = 0;
};

// The lines of the history at path, with 0 for those to drop at `now`: no
// event, or an event older than HISTORY_MAX_AGE_MS.
std::variant<LineSizes, ReadFailure> sizes_to_keep(const std::filesystem::path& path,
                                                   std::uint64_t now) {
  const std::uint64_t oldest = now > HISTORY_MAX_AGE_MS ? now - HISTORY_MAX_AGE_MS : 0;
  LineSizes lines;
  auto failure = read_lines(
      path,
      [&](std::string_view line) {
        const auto event = read_history_line(line);
        const bool young = event && event_at(*event) >= oldest;
        const auto size = static_cast<std::uint32_t>(line.size() + 1);
        lines.sizes.push_back(young ? size : 0);
        lines.seen_bytes += size;
        if (young) lines.kept_bytes += size;
      },
      HISTORY_LINE_MAX_BYTES);
  if (failure) return std::move(*failure);
  return lines;
}

// Drops the oldest of the lines kept until the rest fit in max_bytes.
void keep_newest(LineSizes& lines, std::uint64_t max_bytes) {
  for (std::uint32_t& size : lines.sizes) {
    if (lines.kept_bytes <= max_bytes) return;
    lines.kept_bytes -= size;
    size = 0;
  }
}

// Whether a rewrite would give the file back as it is: every line kept,
// none passed over by the line reader as too long to be an event, and a
// line feed after each, the last included.
bool keeps_all(const LineSizes& lines, std::uint64_t file_size) {
  return lines.kept_bytes == lines.seen_bytes && lines.seen_bytes == file_size;
}

}  // namespace

std::optional<std::string> append_event(const std::filesystem::path& path,
                                        const HistoryEvent& event) {
  std::string line = history_line(event);
  line += '\n';
  if (!append_line(path, line)) return std::nullopt;
  // The folder is made when a line first needs it, and again should it go.
  if (const auto error = create_folders(path.parent_path())) {
    return fmt::format("history folder create failed under {}: {}", path_text(path.parent_path()),
                       *error);
  }
  if (auto error = append_line(path, line)) return "history append failed: " + *error;
  return std::nullopt;
}

std::optional<std::string> read_events(const std::filesystem::path& path,
                                       const std::function<void(const HistoryEvent&)>& event) {
  auto failure = read_lines(
      path,
      [&](std::string_view line) {
        if (const auto read = read_history_line(line)) event(*read);
      },
      HISTORY_LINE_MAX_BYTES);
  if (failure) return std::move(failure->reason);
  return std::nullopt;
}

std::variant<Figures, std::string> read_figures(const std::filesystem::path& path,
                                                std::uint64_t now, const Calendar& calendar,
                                                unsigned days, const LiveView& live) {
  FigureBuilder builder(now, calendar, days);
  if (auto failure = read_events(path, [&](const HistoryEvent& event) { builder.add(event); })) {
    return std::move(*failure);
  }
  return std::move(builder).finish(live);
}

std::optional<std::string> history_owner(const std::filesystem::path& path) {
  std::optional<std::string> owner;
  const auto failure = read_events(path, [&](const HistoryEvent& event) {
    if (const auto* start = std::get_if<Started>(&event)) owner = start->owner;
  });
  if (failure) return std::nullopt;
  return owner;
}

std::optional<std::string> trim_history(const std::filesystem::path& path, std::uint64_t now) {
  auto sized = sizes_to_keep(path, now);
  if (const auto* failure = std::get_if<ReadFailure>(&sized)) {
    return "history read failed: " + failure->reason;
  }
  auto& lines = std::get<LineSizes>(sized);
  const std::uint64_t file_size = file_bytes(path);
  // Cut to well under the bound once past it, so that the next cut is far
  // off; a file within it keeps all its young events.
  if (std::max(file_size, lines.kept_bytes) > HISTORY_MAX_BYTES) {
    keep_newest(lines, HISTORY_KEEP_BYTES);
  }
  if (keeps_all(lines, file_size)) return std::nullopt;
  // The second reading takes the lines the first chose, by their place,
  // and hands each on to the new file as it comes; this resident is the
  // file's one writer.
  std::optional<ReadFailure> read_failure;
  const auto kept = [&](const TextSink& write) -> std::optional<std::string> {
    std::size_t index = 0;
    read_failure = read_lines(
        path,
        [&](std::string_view line) {
          if (index < lines.sizes.size() && lines.sizes[index++] != 0) {
            write(line);
            write("\n");
          }
        },
        HISTORY_LINE_MAX_BYTES);
    if (read_failure) return read_failure->reason;
    return std::nullopt;
  };
  if (auto error = replace_file_from(path, kept)) {
    if (read_failure) return "history read failed: " + read_failure->reason;
    return "history rewrite failed: " + *error;
  }
  return std::nullopt;
}

std::optional<std::string> write_page(const std::filesystem::path& path, std::string_view html) {
  if (const auto error = create_folders(path.parent_path())) {
    return fmt::format("page folder create failed under {}: {}", path_text(path.parent_path()),
                       *error);
  }
  if (auto error = replace_file(path, html)) {
    return "page write failed: " + *error;
  }
  return std::nullopt;
}

std::variant<Figures, std::string> draw_page(const std::filesystem::path& history,
                                             const std::filesystem::path& page,
                                             std::string_view owner, std::uint64_t now,
                                             unsigned days, const LiveView& live) {
  auto read = read_figures(history, now, local_day, days, live);
  if (auto* problem = std::get_if<std::string>(&read)) return std::move(*problem);
  Figures& figures = std::get<Figures>(read);
  const std::string html =
      render_page(figures, PageFacts{std::string(owner), local_stamp(now), std::string(VERSION)});
  if (auto problem = write_page(page, html)) return std::move(*problem);
  return std::move(figures);
}

}  // namespace kelto

#include "history/history_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "history/page.hpp"
#include "owner_files.hpp"
#include "platform/clock.hpp"
#include "version.hpp"

namespace kelto {

namespace {

// A line shorter than this is no event: each names its format version, its
// kind and its instant ({"v":1,"kind":"stop","at":0} is the shortest, at 29
// bytes). Such lines are passed over unparsed: a history of empty or tiny
// lines costs a parse each otherwise, and a failed one costs the most.
constexpr std::size_t EVENT_LINE_MIN_BYTES = 16;

// The event a history line holds, if any.
std::optional<HistoryEvent> event_of(std::string_view line) {
  if (line.size() < EVENT_LINE_MIN_BYTES) return std::nullopt;
  return read_history_line(line);
}

// What a trim finds in the part of a history it reads.
struct LinesSeen {
  std::uint64_t seen_bytes = 0;  // of every line handed on, with its line feed
  std::uint64_t kept_bytes = 0;  // of the young events among them
};

// The lines of a history that a trim at `now` keeps, before any cut to
// HISTORY_KEEP_BYTES: events no older than HISTORY_MAX_AGE_MS.
class YoungEvents {
 public:
  explicit YoungEvents(std::uint64_t now)
      : oldest_(now > HISTORY_MAX_AGE_MS ? now - HISTORY_MAX_AGE_MS : 0) {}
  bool kept(std::string_view line) const {
    const auto event = event_of(line);
    return event && event_at(*event) >= oldest_;
  }

 private:
  std::uint64_t oldest_;
};

std::optional<ReadFailure> read_history_lines(const std::filesystem::path& path,
                                              const std::function<void(std::string_view)>& line) {
  return read_lines(path, line, HISTORY_LINE_MAX_BYTES, HISTORY_READ_BYTES);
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
  auto failure = read_history_lines(path, [&](std::string_view line) {
    if (const auto read = event_of(line)) event(*read);
  });
  if (failure) return std::move(failure->reason);
  return std::nullopt;
}

namespace {

// The figures of the history at path and the owner its latest start names,
// from one reading; why the file cannot be read, when it cannot.
std::optional<std::string> read_figures_into(const std::filesystem::path& path,
                                             FigureBuilder& builder,
                                             std::optional<std::string>& started_by) {
  return read_events(path, [&](const HistoryEvent& event) {
    if (const auto* start = std::get_if<Started>(&event)) started_by = start->owner;
    builder.add(event);
  });
}

}  // namespace

std::variant<Figures, std::string> read_figures(const std::filesystem::path& path,
                                                std::uint64_t now, const Calendar& calendar,
                                                unsigned days, const LiveView& live) {
  FigureBuilder builder(now, calendar, days);
  std::optional<std::string> started_by;
  if (auto failure = read_figures_into(path, builder, started_by)) return std::move(*failure);
  return std::move(builder).finish(live);
}

std::variant<NamedFigures, std::string> read_named_figures(const std::filesystem::path& path,
                                                           std::optional<std::string_view> owner,
                                                           std::uint64_t now, unsigned days,
                                                           const LiveView& live) {
  FigureBuilder builder(now, local_day, days);
  std::optional<std::string> started_by;
  if (auto failure = read_figures_into(path, builder, started_by)) return std::move(*failure);
  std::string named =
      owner ? std::string(*owner) : started_by.value_or(owner_from_stem(path_text(path.stem())));
  return NamedFigures{std::move(builder).finish(live), std::move(named)};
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
  const YoungEvents young(now);
  LinesSeen lines;
  if (auto failure = read_history_lines(path, [&](std::string_view line) {
        const std::uint64_t size = line.size() + 1;
        lines.seen_bytes += size;
        if (young.kept(line)) lines.kept_bytes += size;
      })) {
    return "history read failed: " + failure->reason;
  }
  const std::uint64_t file_size = file_bytes(path);
  // Cut to well under the bound once past it, so that the next cut is far
  // off; a file within it keeps all its young events. The lines to cut are
  // the oldest kept, the first `cut` bytes of them.
  std::uint64_t cut = 0;
  if (std::max(file_size, lines.kept_bytes) > HISTORY_MAX_BYTES &&
      lines.kept_bytes > HISTORY_KEEP_BYTES) {
    cut = lines.kept_bytes - HISTORY_KEEP_BYTES;
  }
  // A rewrite would give the file back as it is: every line kept and none
  // cut, none passed over by the line reader (too long to be an event, or
  // before the part read), and a line feed after each, the last included.
  if (cut == 0 && lines.kept_bytes == lines.seen_bytes && lines.seen_bytes == file_size) {
    return std::nullopt;
  }
  // The second reading takes the same lines and hands the ones kept on to
  // the new file as they come; this resident is the file's one writer.
  std::optional<ReadFailure> read_failure;
  const auto kept = [&](const TextSink& write) -> std::optional<std::string> {
    std::uint64_t cutting = cut;
    read_failure = read_history_lines(path, [&](std::string_view line) {
      if (!young.kept(line)) return;
      const std::uint64_t size = line.size() + 1;
      if (cutting > 0) {
        cutting -= std::min(cutting, size);
        return;
      }
      write(line);
      write("\n");
    });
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
                                             std::optional<std::string_view> owner,
                                             std::uint64_t now, unsigned days,
                                             const LiveView& live) {
  auto read = read_named_figures(history, owner, now, days, live);
  if (auto* failure = std::get_if<std::string>(&read)) return std::move(*failure);
  auto& [figures, named] = std::get<NamedFigures>(read);
  const std::string html = render_page(
      figures, PageFacts{named, local_stamp(now), std::string(VERSION), live.holdout_percent});
  if (auto problem = write_page(page, html)) return std::move(*problem);
  return std::move(figures);
}

}  // namespace kelto

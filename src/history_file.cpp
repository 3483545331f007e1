/*
 * Keeps an owner's events as lines of a file, appended one at a time, read back through a callback
 * and trimmed by age and size, and writes the owner's page beside it. The readers share one line
 * limit and pass over lines that hold no event. Appending adds to the file in place, while
 * trimming and page writing replace the whole file by way of a temporary path. Failures come back
 * as text, or as none from history_owner; nothing returned from a write means success.
 */
#include "history_file.hpp"

#include <fmt/format.h>

#include <variant>
#include <vector>

#include "state_file.hpp"

namespace kelto {

namespace {

// The size on disk of each line of a history, its line feed included, or
// 0 for a line to drop at `now`: no event, or an event older than
// HISTORY_MAX_AGE_MS.
std::variant<std::vector<std::uint32_t>, ReadFailure> sizes_to_keep(
    const std::filesystem::path& path, std::uint64_t now) {
  // The subtraction is unsigned: without the test, a small `now` would wrap to a huge instant and
  // every line would count as too old.
  const std::uint64_t oldest = now > HISTORY_MAX_AGE_MS ? now - HISTORY_MAX_AGE_MS : 0;
  std::vector<std::uint32_t> sizes;
  auto failure = read_lines(
      path,
      [&](std::string_view line) {
        const auto event = read_history_line(line);
        const bool young = event && event_at(*event) >= oldest;
        // Every line gets an entry, dropped or not, so that an index here is a line's place in the
        // file. The added 1 keeps even the shortest kept line apart from the 0 of a dropped one.
        sizes.push_back(young ? static_cast<std::uint32_t>(line.size() + 1) : 0);
      },
      HISTORY_LINE_MAX_BYTES);
  if (failure) return std::move(*failure);
  return sizes;
}

// Drops the oldest of the lines kept until the rest fit in max_bytes.
void keep_newest(std::vector<std::uint32_t>& sizes, std::uint64_t max_bytes) {
  std::uint64_t total = 0;
  for (const std::uint32_t size : sizes) total += size;
  // Lines are appended, so the front holds the oldest. With sizes 40, 0, 50, 30 and a limit of 90,
  // the total of 120 falls to 80 once the 40 is cleared, and the rest stay. If even the last line
  // is over the limit, nothing is kept.
  for (std::uint32_t& size : sizes) {
    if (total <= max_bytes) return;
    total -= size;
    size = 0;
  }
}

}  // namespace

std::filesystem::path history_folder(const std::filesystem::path& base) { return base / "history"; }

std::filesystem::path history_path(const std::filesystem::path& base, std::string_view owner,
                                   FileNameRules rules) {
  return history_folder(base) / fmt::format("{}.jsonl", owner_file_stem(owner, rules));
}

std::filesystem::path page_folder(const std::filesystem::path& base) { return base / "report"; }

std::filesystem::path page_path(const std::filesystem::path& base, std::string_view owner,
                                FileNameRules rules) {
  return page_folder(base) / fmt::format("{}.html", owner_file_stem(owner, rules));
}

std::filesystem::path rewrite_path(const std::filesystem::path& path) {
  auto tmp = path;
  // An owner's history and page share a stem, so both map to the same .tmp name; their separate
  // folders keep the two apart.
  tmp.replace_extension("tmp");
  return tmp;
}

std::optional<std::string> append_event(const std::filesystem::path& path,
                                        const HistoryEvent& event) {
  std::string line = history_line(event);
  line += '\n';
  // The usual case needs no folder check. Any failure here leads to one more try after the folder
  // is made, and only that second error is reported.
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
  // On a failed read the builder is dropped with whatever it took in, so no figures come from part
  // of a history.
  if (auto failure = read_events(path, [&](const HistoryEvent& event) { builder.add(event); })) {
    return std::move(*failure);
  }
  return std::move(builder).finish(live);
}

std::optional<std::string> history_owner(const std::filesystem::path& path) {
  std::optional<std::string> owner;
  const auto failure = read_events(path, [&](const HistoryEvent& event) {
    // Each start overwrites the one before, so the last in the file names the owner; a history
    // with no start gives none.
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
  auto& sizes = std::get<std::vector<std::uint32_t>>(sized);
  keep_newest(sizes, HISTORY_KEEP_BYTES);
  // The second reading takes the lines the first chose, by their place;
  // this resident is the file's one writer.
  std::string kept;
  std::size_t index = 0;
  auto failure = read_lines(
      path,
      [&](std::string_view line) {
        // The index moves on for dropped lines too, which keeps it in step with the file: sizes 0,
        // 41, 0, 30 keep the second and fourth lines. The bound is tested first, so a line beyond
        // the first reading's count is never looked up.
        if (index < sizes.size() && sizes[index++] != 0) {
          kept.append(line);
          kept += '\n';
        }
      },
      HISTORY_LINE_MAX_BYTES);
  // Leaving before the replacement keeps the old file as it was when the second reading fails.
  if (failure) return "history read failed: " + failure->reason;
  if (auto error = replace_file(path, rewrite_path(path), kept)) {
    return "history rewrite failed: " + *error;
  }
  return std::nullopt;
}

std::optional<std::string> write_page(const std::filesystem::path& path, std::string_view html) {
  if (const auto error = create_folders(path.parent_path())) {
    return fmt::format("page folder create failed under {}: {}", path_text(path.parent_path()),
                       *error);
  }
  if (auto error = replace_file(path, rewrite_path(path), html)) {
    return "page write failed: " + *error;
  }
  return std::nullopt;
}

}  // namespace kelto

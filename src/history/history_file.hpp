// history_file: the owner's history on disk and the page drawn from it:
// appending one event a line, reading the newest events back a line at a
// time, and keeping the file bounded by rewriting it durably without its
// oldest events; each reading and rewrite holds and reads a bounded part of
// the file, whatever the file holds. Says nothing itself: the caller
// decides what a failure is worth saying. Instants are ms since the Unix
// epoch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "history/figures.hpp"
#include "history/history.hpp"
#include "platform/files.hpp"
#include "time_units.hpp"

namespace kelto {

// A history file past this size is rewritten without its oldest events.
constexpr std::uint64_t HISTORY_MAX_BYTES = std::uint64_t{4} << 20;
// A rewrite of a file past HISTORY_MAX_BYTES keeps at most this much, so
// that the next one is far off.
constexpr std::uint64_t HISTORY_KEEP_BYTES = std::uint64_t{3} << 20;
// A rewrite drops the events older than this.
constexpr std::uint64_t HISTORY_MAX_AGE_MS = 90 * DAY_MS;
// A line longer than this is no event of ours: reading passes it over.
constexpr std::size_t HISTORY_LINE_MAX_BYTES = 64 << 10;
// Reading a history and trimming it take only the lines that begin within
// its newest this many bytes: a history within its bound whole, and of a
// larger one (a trim that could not be written, or a file made by hand)
// more than a trim keeps; 90 days of a busy agent fit well within it.
constexpr std::uint64_t HISTORY_READ_BYTES = HISTORY_MAX_BYTES;

// Appends the event as one line, making the folder when it is missing; the
// reason when it fails.
std::optional<std::string> append_event(const std::filesystem::path& path,
                                        const HistoryEvent& event);
// Hands every event of the file's newest HISTORY_READ_BYTES to `event` in
// the order written, passing over the lines that are no event (a line torn
// by a crash, junk). Why the file cannot be read, when it cannot.
std::optional<std::string> read_events(const std::filesystem::path& path,
                                       const std::function<void(const HistoryEvent&)>& event);

// The figures of the history at path at `now` (FigureBuilder), read a line
// at a time; why the file cannot be read, when it cannot.
std::variant<Figures, std::string> read_figures(const std::filesystem::path& path,
                                                std::uint64_t now, const Calendar& calendar,
                                                unsigned days, const LiveView& live = {});
// The owner whose history the file at path is: the owner its latest start
// names; none when no start names one.
std::optional<std::string> history_owner(const std::filesystem::path& path);

// Rewrites the file durably with the events of its newest
// HISTORY_READ_BYTES alone, without the events older than
// HISTORY_MAX_AGE_MS before now and, once the file is past
// HISTORY_MAX_BYTES, without the oldest beyond HISTORY_KEEP_BYTES; lines
// that are no event go too. A file that would lose nothing is left as it
// is, unwritten. Reads that part twice, the second time writing the lines
// kept as they come, rather than holding it. The reason when it fails; the
// file is then as it was.
std::optional<std::string> trim_history(const std::filesystem::path& path, std::uint64_t now);

// The figures of the history at path at `now` (local calendar) and whose
// they are: owner, or with none the owner the history's latest start
// names, else the one its file name spells; read once. Why the file cannot
// be read, when it cannot.
struct NamedFigures {
  Figures figures;
  std::string owner;
};
std::variant<NamedFigures, std::string> read_named_figures(const std::filesystem::path& path,
                                                           std::optional<std::string_view> owner,
                                                           std::uint64_t now, unsigned days,
                                                           const LiveView& live = {});

// Draws the owner's page from the history at `history` as at `now` (local
// calendar and time) and writes it durably to `page`: the one way a page is
// drawn, by the resident and by --report, reading the history once. The
// page names owner; none names the owner the history's latest start
// names, else the one its file name spells. The figures drawn, or why no
// page was written.
std::variant<Figures, std::string> draw_page(const std::filesystem::path& history,
                                             const std::filesystem::path& page,
                                             std::optional<std::string_view> owner,
                                             std::uint64_t now, unsigned days,
                                             const LiveView& live = {});

// Writes a page (or any text) durably over path (replace_file), making the
// folder when it is missing; the reason when it fails, and then no
// temporary file is left.
std::optional<std::string> write_page(const std::filesystem::path& path, std::string_view html);

}  // namespace kelto

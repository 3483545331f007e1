#include "main/page_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "history/figures_json.hpp"
#include "history/figures_table.hpp"
#include "history/history_file.hpp"
#include "owner_files.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "text.hpp"
#include "version.hpp"

namespace kelto {

namespace {

// Owners' names and the files' come from the history and the folder: each
// control character prints escaped rather than acting on the terminal.
void print(std::FILE* stream, std::string_view text) {
  const std::string shown = terminal_lines(text);
  std::fwrite(shown.data(), 1, shown.size(), stream);
  std::fflush(stream);
}

// An owner with a history under the base folder.
struct OwnerHistory {
  std::string owner;  // as its latest start names it, else its file's stem
  std::filesystem::path path;
};

// The owners with a history in folder, by file name; why the folder cannot
// be listed, when it cannot (a missing folder lists none).
std::variant<std::vector<OwnerHistory>, std::string> list_histories(
    const std::filesystem::path& folder) {
  std::vector<OwnerHistory> owners;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return owners;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return fmt::format("{}: {}", path_text(folder), ec.message());
  for (const auto& entry : entries) {
    if (entry.path().extension() != ".jsonl" || !entry.is_regular_file(ec)) continue;
    const std::string stem = path_text(entry.path().stem());
    owners.push_back({history_owner(entry.path()).value_or(owner_from_stem(stem)), entry.path()});
  }
  std::sort(owners.begin(), owners.end(),
            [](const OwnerHistory& a, const OwnerHistory& b) { return a.path < b.path; });
  return owners;
}

// The owner to draw: the one named, or the one owner with a history.
std::variant<std::string, int> choose_owner(const ReportOptions& options,
                                            const std::filesystem::path& folder) {
  if (options.owner) return *options.owner;
  auto listed = list_histories(folder);
  if (const auto* problem = std::get_if<std::string>(&listed)) {
    print(stderr, fmt::format("kelto-shell: no history: {}\n", *problem));
    return 1;
  }
  const auto& owners = std::get<std::vector<OwnerHistory>>(listed);
  if (owners.empty()) {
    print(stderr, fmt::format("kelto-shell: no history yet: looked in {}\n", path_text(folder)));
    return 1;
  }
  if (owners.size() == 1) return owners.front().owner;
  std::string text = "kelto-shell: several owners have a history; name one with --owner:\n";
  for (const OwnerHistory& owner : owners) {
    text += fmt::format("  {}  ({})\n", owner.owner, path_text(owner.path));
  }
  print(stderr, text);
  return 2;
}

// The figures as JSON on standard output, with no page drawn.
int print_json(const std::filesystem::path& history, const std::string& owner, unsigned days) {
  auto read = read_figures(history, now_ms(), local_day, days);
  if (const auto* problem = std::get_if<std::string>(&read)) {
    print(stderr, fmt::format("kelto-shell: no figures: {}\n", *problem));
    return 1;
  }
  print(stdout, figures_json(std::get<Figures>(read), owner, std::string(VERSION)));
  return 0;
}

}  // namespace

int run_report(const ReportOptions& options) {
  const auto base = state_base();
  const auto rules = native_file_name_rules();
  auto chosen = choose_owner(options, history_folder(base));
  if (const int* status = std::get_if<int>(&chosen)) return *status;
  const std::string& owner = std::get<std::string>(chosen);
  const auto history = history_path(base, owner, rules);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(history, ec)) {
    print(stderr, fmt::format("kelto-shell: no history for {}: looked for {}\n", owner,
                              path_text(history)));
    return 1;
  }
  if (options.json) return print_json(history, owner, options.days);
  const auto page = options.out ? path_from_text(*options.out) : page_path(base, owner, rules);
  auto drawn = draw_page(history, page, owner, now_ms(), options.days);
  if (const auto* problem = std::get_if<std::string>(&drawn)) {
    print(stderr, fmt::format("kelto-shell: no page written: {}\n", *problem));
    return 1;
  }
  print(stdout,
        fmt::format("page: {}\n\n{}", path_text(page), figures_table(std::get<Figures>(drawn))));
  return 0;
}

}  // namespace kelto

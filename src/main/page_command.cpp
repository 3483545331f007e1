#include "main/page_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "history/figures_json.hpp"
#include "history/figures_table.hpp"
#include "history/history_file.hpp"
#include "main/terminal.hpp"
#include "owner_files.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "text.hpp"
#include "version.hpp"

namespace kelto {

namespace {

// The histories in folder, by path: every *.jsonl there, whatever it is,
// so that one that cannot be read says why; why the folder cannot be
// listed, when it cannot (a missing folder lists none).
std::variant<std::vector<std::filesystem::path>, std::string> list_histories(
    const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> histories;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return histories;
  std::filesystem::directory_iterator entries(folder, ec);
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    if (entries->path().extension() == ".jsonl") histories.push_back(entries->path());
  }
  if (ec) return fmt::format("{}: {}", path_text(folder), ec.message());
  std::sort(histories.begin(), histories.end());
  return histories;
}

// The history to draw: the named owner's, or the one history there is.
// The status to exit with when there is none to choose.
std::variant<std::filesystem::path, int> choose_history(const ReportOptions& options,
                                                        const std::filesystem::path& base) {
  if (options.owner) {
    auto history = history_path(base, *options.owner, native_file_name_rules());
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(history, ec))) return history;
    print(stderr, fmt::format("kelto-shell: no history for {}: looked for {}\n", *options.owner,
                              path_text(history)));
    return 1;
  }
  const auto folder = history_folder(base);
  auto listed = list_histories(folder);
  if (const auto* problem = std::get_if<std::string>(&listed)) {
    print(stderr, fmt::format("kelto-shell: no history: {}\n", *problem));
    return 1;
  }
  auto& histories = std::get<std::vector<std::filesystem::path>>(listed);
  if (histories.empty()) {
    print(stderr, fmt::format("kelto-shell: no history yet: looked in {}\n", path_text(folder)));
    return 1;
  }
  if (histories.size() == 1) return std::move(histories.front());
  // Each named as its latest start names its owner, else by its file name.
  std::string text = "kelto-shell: several owners have a history; name one with --owner:\n";
  for (const auto& history : histories) {
    const std::string owner =
        history_owner(history).value_or(owner_from_stem(path_text(history.stem())));
    text += fmt::format("  {}  ({})\n", owner, path_text(history));
  }
  print(stderr, text);
  return 2;
}

// The figures as JSON on standard output, with no page drawn.
int print_json(const std::filesystem::path& history, const std::optional<std::string>& owner,
               unsigned days) {
  auto read = read_named_figures(history, owner, now_ms(), days);
  if (const auto* problem = std::get_if<std::string>(&read)) {
    print(stderr, fmt::format("kelto-shell: no figures: {}\n", *problem));
    return 1;
  }
  const auto& named = std::get<NamedFigures>(read);
  print(stdout, figures_json(named.figures, named.owner, std::string(VERSION)));
  return 0;
}

// Why no page can be written to the file --out names: a folder there, or
// no folder for it (the resident's own page folder is made; one the owner
// names must be there).
std::optional<std::string> out_refusal(const std::filesystem::path& out) {
  std::error_code ec;
  if (std::filesystem::is_directory(out, ec)) {
    return fmt::format("--out {} is a folder; name a file in it", path_text(out));
  }
  const auto folder = out.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    return fmt::format("--out {}: there is no folder {} (--out makes none)", path_text(out),
                       path_text(folder));
  }
  return std::nullopt;
}

}  // namespace

int run_report(const ReportOptions& options) {
  const auto base = state_base();
  auto chosen = choose_history(options, base);
  if (const int* status = std::get_if<int>(&chosen)) return *status;
  const auto& history = std::get<std::filesystem::path>(chosen);
  if (options.json) return print_json(history, options.owner, options.days);
  // The page beside the history's own, named by the same stem.
  const auto page = options.out ? path_from_text(*options.out)
                                : page_folder(base) / history.stem().concat(".html");
  if (options.out) {
    if (const auto refused = out_refusal(page)) {
      print(stderr, fmt::format("kelto-shell: no page written: {}\n", *refused));
      return 1;
    }
  }
  const std::uint64_t now = now_ms();
  for (const auto& path : {history, page}) (void)remove_stale_temporaries(path, now);
  auto drawn = draw_page(history, page, options.owner, now, options.days);
  if (const auto* problem = std::get_if<std::string>(&drawn)) {
    print(stderr, fmt::format("kelto-shell: no page written: {}\n", *problem));
    return 1;
  }
  print(stdout,
        fmt::format("page: {}\n\n{}", path_text(page), figures_table(std::get<Figures>(drawn))));
  return 0;
}

}  // namespace kelto

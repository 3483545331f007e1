// The owner's page and the terminal table of a busy agent's history: 90
// days of events (about 54,000), a tenth of its pings held back by a
// holdout so that every figure has its part. Their figures worked out
// once, then the page of the last 30 days (as the resident writes it) and
// of all 90 (the most --report draws) rendered over and over; the whole
// way from the history file to the page; and the figures as JSON. Beside
// the time, the page's size and the most memory one render held at once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "../tests/history_fixture.hpp"
#include "history/figures.hpp"
#include "history/figures_json.hpp"
#include "history/figures_table.hpp"
#include "history/history_file.hpp"
#include "history/page.hpp"
#include "version.hpp"

namespace {

// Every allocation is counted, with its size kept before it, so that a
// render's peak is known.
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;
constexpr std::size_t HEAD = alignof(std::max_align_t);

// 16:40 UTC on Tuesday 2026-12-15.
constexpr std::uint64_t NOW = 1'797'292'800'000 + (16 * 60 + 40) * 60'000;

constexpr unsigned HOLDOUT_PERCENT = 10;

const kelto::PageFacts FACTS{"ada", "16:40 2026-12-15", std::string(kelto::VERSION),
                             HOLDOUT_PERCENT};

const kelto::Figures& figures(unsigned days) {
  static const auto events =
      kelto::testing_util::busy_history(NOW, kelto::MAX_FIGURE_DAYS, 1, HOLDOUT_PERCENT);
  static const kelto::Figures month =
      kelto::compute_figures(events, NOW, kelto::testing_util::utc_calendar(), 30);
  static const kelto::Figures quarter = kelto::compute_figures(
      events, NOW, kelto::testing_util::utc_calendar(), kelto::MAX_FIGURE_DAYS);
  return days == 30 ? month : quarter;
}

void BM_RenderPage(benchmark::State& state) {
  const auto& shown = figures(static_cast<unsigned>(state.range(0)));
  std::size_t bytes = 0;
  std::size_t most = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes;
    peak_bytes = live_bytes;
    const std::string page = kelto::render_page(shown, FACTS);
    bytes = page.size();
    most = std::max(most, peak_bytes - before);
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["events"] = static_cast<double>(shown.events);
  state.counters["page_KiB"] = static_cast<double>(bytes) / 1024;
  state.counters["peak_MiB"] = static_cast<double>(most) / (1024 * 1024);
}
BENCHMARK(BM_RenderPage)->Arg(30)->Arg(90)->Unit(benchmark::kMillisecond);

// The whole way the resident and --report take: the history file read a
// line at a time into the figures, then the page rendered (not written).
void BM_PageFromHistoryFile(benchmark::State& state) {
  static const std::filesystem::path file = [] {
    const auto path = std::filesystem::temp_directory_path() / "kelto-page-bench.jsonl";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& event :
         kelto::testing_util::busy_history(NOW, kelto::MAX_FIGURE_DAYS, 1, HOLDOUT_PERCENT)) {
      out << kelto::history_line(event) << '\n';
    }
    return path;
  }();
  const auto days = static_cast<unsigned>(state.range(0));
  std::size_t most = 0;
  std::uint64_t events = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes;
    peak_bytes = live_bytes;
    auto read = kelto::read_figures(file, NOW, kelto::testing_util::utc_calendar(), days);
    const auto& figures = std::get<kelto::Figures>(read);
    events = figures.events;
    const std::string page = kelto::render_page(figures, FACTS);
    most = std::max(most, peak_bytes - before);
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(file)) / 1024;
  state.counters["peak_MiB"] = static_cast<double>(most) / (1024 * 1024);
}
BENCHMARK(BM_PageFromHistoryFile)->Arg(30)->Arg(90)->Unit(benchmark::kMillisecond);

void BM_FiguresTable(benchmark::State& state) {
  const auto& shown = figures(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kelto::figures_table(shown));
}
BENCHMARK(BM_FiguresTable)->Arg(30)->Arg(90)->Unit(benchmark::kMicrosecond);

// What --report --json prints.
void BM_FiguresJson(benchmark::State& state) {
  const auto& shown = figures(static_cast<unsigned>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = kelto::figures_json(shown, "ada", std::string(kelto::VERSION));
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_FiguresJson)->Arg(30)->Arg(90)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + HEAD));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  live_bytes += size;
  peak_bytes = std::max(peak_bytes, live_bytes);
  return block + HEAD;
}

void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - HEAD;
  live_bytes -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

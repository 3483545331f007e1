// The owner's history as a hostile or careless file system hands it over:
// 200 MiB of empty lines, or of short junk lines, where the resident trims
// its history at start and reads it for each page. Times one trim and one
// reading into the figures, with the most memory either held at once;
// each is bounded by the part of the file it reads, not by the file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "../tests/history_fixture.hpp"
#include "history/history_file.hpp"

namespace {

std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;
constexpr std::size_t HEAD = alignof(std::max_align_t);

// 16:40 UTC on Tuesday 2026-12-15.
constexpr std::uint64_t NOW = 1'797'292'800'000 + (16 * 60 + 40) * 60'000;
constexpr std::uint64_t FILE_BYTES = std::uint64_t{200} << 20;

// The lines each file repeats: empty, or junk that reads as no event and
// is long enough to be parsed, the dearest kind of line.
std::string_view line_of(std::int64_t kind) { return kind == 0 ? "\n" : "{\"kind\":\"junk\"x}\n"; }

// Writes FILE_BYTES of the line, with one young event at the end.
void write_history(const std::filesystem::path& path, std::string_view line) {
  std::string block;
  while (block.size() + line.size() <= (1 << 20)) block += line;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t written = 0; written + block.size() <= FILE_BYTES; written += block.size()) {
    out << block;
  }
  out << kelto::history_line(kelto::PingSent{NOW - 60000, 1}) << '\n';
}

std::filesystem::path bench_file(std::string_view name) {
  return std::filesystem::temp_directory_path() /
         (std::string("kelto-history-bench-") + std::string(name) + ".jsonl");
}

void BM_TrimHugeHistory(benchmark::State& state) {
  const auto path = bench_file("trim");
  std::size_t most = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_history(path, line_of(state.range(0)));
    const std::size_t before = live_bytes;
    peak_bytes = live_bytes;
    state.ResumeTiming();
    const auto failure = kelto::trim_history(path, NOW);
    benchmark::DoNotOptimize(failure);
    most = std::max(most, peak_bytes - before);
  }
  state.counters["kept_KiB"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
  state.counters["peak_MiB"] = static_cast<double>(most) / (1024 * 1024);
  std::filesystem::remove(path);
}
BENCHMARK(BM_TrimHugeHistory)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReadHugeHistory(benchmark::State& state) {
  const auto path = bench_file(state.range(0) == 0 ? "empty" : "junk");
  write_history(path, line_of(state.range(0)));
  std::size_t most = 0;
  std::uint64_t events = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes;
    peak_bytes = live_bytes;
    auto read = kelto::read_figures(path, NOW, kelto::testing_util::utc_calendar(), 30);
    events = std::get<kelto::Figures>(read).events;
    most = std::max(most, peak_bytes - before);
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["peak_MiB"] = static_cast<double>(most) / (1024 * 1024);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadHugeHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

// The code scanner over long agent texts, and one lookup in a large digest
// window: read into a tree first (the old path), and in a single pass.
#include <benchmark/benchmark.h>

#include <string>

#include "digest.hpp"

namespace {

// Agent-like prose with inline code spans, fenced blocks and a few codes,
// some of them quoted.
std::string agent_text(std::size_t size) {
  static const std::string_view PIECES[] = {
      "I checked the build and the tests pass on the branch. ",
      "The next step is to run `cargo test --all` once more and compare. ",
      "Waiting on the reviewer now !!wait=30!! before merging.\n",
      "To pause, one writes `!!done!!`; I am not doing that here.\n",
      "```sh\n$ make -j2 && ./run --flag\n!!wait=5!!\n```\n",
      "Notes: the frame parser handles <br> and &amp; entities; see the docs.\n",
      "Classified the last wait !!classify=abc234-1:ci_run!! for later.\n",
      "Done for now, nothing left to do until the human replies. ",
  };
  std::string text;
  text.reserve(size + 128);
  for (std::size_t i = 0; text.size() < size; ++i)
    text.append(PIECES[(i * 5 + i / 3) % std::size(PIECES)]);
  text.resize(size);
  return text;
}

void BM_ScanText(benchmark::State& state) {
  const std::string text = agent_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kelto::scan_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScanText)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// Backticks and delimiters only: every byte flips a span or starts a pair.
void BM_ScanTextDense(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text.append("`!!`!!!done!!``\n!!");
  for (auto _ : state) benchmark::DoNotOptimize(kelto::scan_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ScanTextDense)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

std::string escape_json(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A window of turns, each with a boundary or context note and agent entries
// of one to three kilobytes; the last entry is uncommitted.
std::string digest_text(std::size_t size, std::uint64_t& last_seq) {
  std::string doc = R"({"turns":[)";
  std::uint64_t seq = 1;
  for (std::size_t turn = 0; doc.size() < size; ++turn) {
    if (turn > 0) doc.push_back(',');
    doc.append(R"({"input":{"text":"please continue"},"entries":[)");
    doc.append(turn % 5 == 0 ? R"({"Boundary":{"kind":"clear","ts":"2026-07-24T11:57:04Z"}})"
                             : R"({"Context":{"kind":"echo","body":"x","ts":"t"}})");
    for (int e = 0; e < 3; ++e) {
      doc.append(R"(,{"Agent":{"text":")");
      doc.append(escape_json(agent_text(1024 + ((turn + static_cast<std::size_t>(e)) % 3) * 1024)));
      doc.append(R"(","seq":)" + std::to_string(seq++) + R"(,"ts":"2026-07-24T11:57:04Z"}})");
    }
    doc.append("]}");
  }
  doc.append(R"(,{"entries":[{"Agent":{"text":"still writing","ts":"t"}}]}]})");
  last_seq = seq - 1;
  return doc;
}

void BM_ReadDigestAndLookup(benchmark::State& state) {
  std::uint64_t last_seq = 0;
  const std::string doc = digest_text(static_cast<std::size_t>(state.range(0)), last_seq);
  for (auto _ : state) {
    const auto digest = kelto::read_digest(doc);
    if (!digest) {
      state.SkipWithError("the digest did not read");
      break;
    }
    auto text = kelto::text_at_seq(*digest, last_seq);
    if (!text) {
      state.SkipWithError("the last seq was not found");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ReadDigestAndLookup)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// The follow path's lookup of the same seq in the same window, without a tree.
void BM_LookupSeq(benchmark::State& state) {
  std::uint64_t last_seq = 0;
  const std::string doc = digest_text(static_cast<std::size_t>(state.range(0)), last_seq);
  if (!kelto::quick_lookup_seq(doc, last_seq)) {
    state.SkipWithError("the quick pass left the window to the reader");
    return;
  }
  for (auto _ : state) {
    auto found = kelto::lookup_seq(doc, last_seq);
    if (!found.text) {
      state.SkipWithError("the last seq was not found");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_LookupSeq)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

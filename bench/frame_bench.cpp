// The relay drain's hot path: the stamp gate and the io decoder over a batch
// of stamped lines, beside the bare HMAC of the same frame texts.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "../tests/stamp_util.hpp"
#include "frame/grammar.hpp"
#include "frame/stamp.hpp"

namespace {

constexpr std::string_view TOKEN = "0123456789abcdef0123456789abcdef";
constexpr std::size_t BATCH = 256;

// Agent output as the host relays it: line breaks as <br>, bodies from a
// short reply to a few paragraphs. Dense bodies carry an escaped quote,
// bracket or ampersand every few words; plain ones carry none.
std::string body_of(std::size_t i, bool dense) {
  static const std::string_view DENSE[] = {
      "the", "build", "is",   "green",  "now;",    "waiting", "on",  "&quot;ci&quot;",
      "for", "the",   "peer", "review", "&lt;see", "PR&gt;",  "and", "then",
      "we",  "merge", "it",   "&amp;",  "deploy."};
  static const std::string_view PLAIN[] = {
      "the",    "build", "is",  "green", "now;", "waiting", "on",    "ci", "for", "the",    "peer",
      "review", "(see",  "PR)", "and",   "then", "we",      "merge", "it", "and", "deploy."};
  const auto& WORDS = dense ? DENSE : PLAIN;
  std::string body;
  const std::size_t words = 8 + (i * 37) % 90;
  for (std::size_t w = 0; w < words; ++w) {
    body.append(WORDS[(i + w * 7) % std::size(WORDS)]);
    body.push_back(w % 17 == 16 ? '\n' : ' ');
  }
  std::string escaped;
  for (const char c : body) {
    if (c == '\n') {
      escaped.append("<br>");
    } else {
      escaped.push_back(c);
    }
  }
  if (i % 4 == 0) escaped.append(" !!wait=30!!");
  return escaped;
}

struct Batch {
  kelto::StampKey key = *kelto::stamp_key(TOKEN);
  std::vector<std::string> frames;
  std::vector<std::string> lines;
  std::size_t bytes = 0;

  explicit Batch(bool dense) {
    for (std::size_t i = 0; i < BATCH; ++i) {
      std::string frame = "<EVENT type=\"io\" from=\"alice\" kind=\"AGENT_OUTPUT\" seq=\"" +
                          std::to_string(1000 + i) + "\"" + (i % 8 == 0 ? " truncated=\"1\"" : "") +
                          ">" + body_of(i, dense) + "</EVENT>";
      lines.push_back(kelto::testing_util::stamped(frame, TOKEN));
      bytes += lines.back().size();
      frames.push_back(std::move(frame));
    }
  }
};

kelto::StampGate& gate() {
  static kelto::StampGate gate(TOKEN);
  return gate;
}

// range(0): 1 for dense bodies, 0 for plain ones.
const Batch& batch(const benchmark::State& state) {
  static const Batch dense(true);
  static const Batch plain(false);
  return state.range(0) != 0 ? dense : plain;
}

void BM_GateAndParseIo(benchmark::State& state) {
  const Batch& b = batch(state);
  for (auto _ : state) {
    for (const auto& line : b.lines) {
      auto io = kelto::decode_io(kelto::open_relayed(line, gate()));
      if (!io) {
        state.SkipWithError("a stamped line did not decode");
        return;
      }
      benchmark::DoNotOptimize(io);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BATCH));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(b.bytes));
}
BENCHMARK(BM_GateAndParseIo)->ArgName("dense")->Arg(1)->Arg(0);

void BM_GateOnly(benchmark::State& state) {
  const Batch& b = batch(state);
  for (auto _ : state) {
    for (const auto& line : b.lines) benchmark::DoNotOptimize(gate().open_stamped(line));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BATCH));
}
BENCHMARK(BM_GateOnly)->ArgName("dense")->Arg(1)->Arg(0);

// The baseline: HMAC of each frame text and nothing else, with the keyed
// state kept between lines (as the gate keeps it).
void BM_HmacKeyedCtx(benchmark::State& state) {
  const Batch& b = batch(state);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                               OSSL_PARAM_construct_end()};
  EVP_MAC_init(ctx, b.key.data(), b.key.size(), params);
  unsigned char tag[32];
  for (auto _ : state) {
    for (const auto& frame : b.frames) {
      std::size_t length = 0;
      EVP_MAC_init(ctx, nullptr, 0, nullptr);
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
      EVP_MAC_final(ctx, tag, &length, sizeof tag);
      benchmark::DoNotOptimize(tag);
    }
  }
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BATCH));
}
BENCHMARK(BM_HmacKeyedCtx)->ArgName("dense")->Arg(1)->Arg(0);

// The naive baseline: OpenSSL's one-shot HMAC, which sets up the key per call.
void BM_HmacOneShot(benchmark::State& state) {
  const Batch& b = batch(state);
  unsigned char tag[32];
  for (auto _ : state) {
    for (const auto& frame : b.frames) {
      unsigned int length = 0;
      HMAC(EVP_sha256(), b.key.data(), static_cast<int>(b.key.size()),
           reinterpret_cast<const unsigned char*>(frame.data()), frame.size(), tag, &length);
      benchmark::DoNotOptimize(tag);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BATCH));
}
BENCHMARK(BM_HmacOneShot)->ArgName("dense")->Arg(1)->Arg(0);

}  // namespace

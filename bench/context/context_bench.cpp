// Embedded-file lookup and decoding, each beside an anchor measured in the
// same run: lookups beside std::unordered_map over the same paths (target:
// a lookup within 200 ns), the streaming decode beside libbrotli's one-shot
// decode into a fresh buffer of the right size. On virtual machines the
// first touch of fresh pages dominates both decodes; compare the two.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ferngrove/context/serve.hpp"

const ferngrove::context::EmbeddedFiles& fg_bench_tree_files();

namespace {

using namespace ferngrove::context;

std::vector<std::string> paths() {
  std::vector<std::string> out;
  for (const StoredFile& f : fg_bench_tree_files().table.entries) out.emplace_back(f.path);
  return out;
}

// Same lengths as real paths, none in the table.
std::vector<std::string> missing_paths() {
  std::vector<std::string> out;
  for (std::string p : paths()) {
    p.back() = p.back() == 'x' ? 'y' : 'x';
    out.push_back(std::move(p));
  }
  return out;
}

void BM_LookupHit(benchmark::State& state) {
  const auto& table = fg_bench_tree_files().table;
  const auto ps = paths();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.find(ps[i]));
    if (++i == ps.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupHit);

void BM_LookupMiss(benchmark::State& state) {
  const auto& table = fg_bench_tree_files().table;
  const auto ps = missing_paths();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.find(ps[i]));
    if (++i == ps.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupMiss);

void BM_AnchorUnorderedMapHit(benchmark::State& state) {
  const auto ps = paths();
  std::unordered_map<std::string_view, const StoredFile*> map;
  for (const StoredFile& f : fg_bench_tree_files().table.entries) map.emplace(f.path, &f);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(ps[i]));
    if (++i == ps.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnchorUnorderedMapHit);

const StoredFile& largest() {
  const StoredFile* best = nullptr;
  for (const StoredFile& f : fg_bench_tree_files().table.entries)
    if (!best || f.size > best->size) best = &f;
  return *best;
}

void BM_DecodeLargest(benchmark::State& state) {
  const StoredFile& f = largest();
  size_t plain = 0;
  for (auto _ : state) {
    auto out = brotli_decompress(f.bytes());
    plain = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(plain) * state.iterations());
  state.SetLabel(std::string(f.path) + ", " + std::to_string(f.size) + " stored");
}
BENCHMARK(BM_DecodeLargest)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_AnchorOneShotDecodeLargest(benchmark::State& state) {
  const StoredFile& f = largest();
  const size_t plain = brotli_decompress(f.bytes())->size();
  for (auto _ : state) {
    // A fresh buffer each time, as each request of the shell gets one.
    std::vector<uint8_t> out(plain);
    size_t size = out.size();
    BrotliDecoderDecompress(f.size, f.data, &size, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(plain) * state.iterations());
}
BENCHMARK(BM_AnchorOneShotDecodeLargest)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A whole page answer: lookup, decode, nonces and the widened policy with
// every script hash of the tree.
void BM_ServeMainPage(benchmark::State& state) {
  auto ctx = build_application_context(fg_bench_tree_files(), {}, {});
  for (auto _ : state) benchmark::DoNotOptimize(serve(*ctx, "/"));
}
BENCHMARK(BM_ServeMainPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

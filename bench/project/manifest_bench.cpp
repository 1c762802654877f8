// Parse and validate a 256 KiB workspace.toml: 64 repositories with origins
// and branches, the rest of the limit filled with comment lines (the only way
// a valid manifest gets that large). The anchor is toml++ on the same text;
// the ratio printed at the end is the cost of our reading on top of it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ferngrove/project/toml.hpp"

#include "ferngrove/project/manifest.hpp"

namespace fp = ferngrove::project;

namespace {

// Pads the number with zeros to 27 characters behind the prefix: id("prj_", 1) gives prj_, 26
// zeros and a 1, 31 characters in all. An int never prints longer than 27 characters, so the
// subtraction cannot wrap.
std::string id(const char* prefix, int n) {
  std::string s = std::to_string(n);
  return std::string(prefix) + std::string(27 - s.size(), '0') + s;
}

std::string big_manifest() {
  std::string text(fp::kManifestHeader);
  text += "schema_version = 1\nproject_id = \"" + id("prj_", 1) + "\"\nname = \"Benchmark project\"\n";
  text += "purpose = \"" + std::string(2000, 'p') + "\"\ncreated_at = \"2026-12-15T03:30:00Z\"\n";
  for (int i = 0; i < 64; ++i) {
    text += "\n[[repository]]\nrepository_id = \"" + id("rep_", i) + "\"\nalias = \"repo-" + std::to_string(i) +
            "\"\norigin = \"https://git.example.org/team/repo-" + std::to_string(i) +
            ".git\"\ndefault_branch = \"release/" + std::to_string(i) + "\"\n";
  }
  // A full comment line is 79 bytes: the "# ", 76 letters and the line break. The loop adds them
  // while a whole one still fits, which leaves less than 79 bytes.
  const std::string line = "# " + std::string(76, 'c') + "\n";
  while (text.size() + line.size() <= fp::kMaxManifestBytes) text += line;
  // Fills what is left to the byte, so the text ends exactly at the limit: with 30 bytes left, a
  // "#", 28 letters and the line break.
  text += "#" + std::string(fp::kMaxManifestBytes - text.size() - 2, 'x') + "\n";
  return text;
}

// Built once, on the first call. Each benchmark fetches it before its loop, so building the text
// is never timed.
const std::string& manifest_text() {
  static const std::string text = big_manifest();
  return text;
}

void BM_TomlParseOnly(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto t = toml::parse(text);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseWorkspaceManifest(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto m = fp::parse_workspace_manifest(text);
    // A manifest that fails validation is reported as an error, since the time of an early
    // rejection would say nothing about a full parse.
    if (!m.ok()) state.SkipWithError(m.error().display().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RenderWorkspaceManifest(benchmark::State& state) {
  // Parsed outside the loop, so only the rendering is timed.
  auto m = fp::parse_workspace_manifest(manifest_text()).value();
  for (auto _ : state) {
    auto r = fp::render_workspace_manifest(m);
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_TomlParseOnly);
BENCHMARK(BM_ParseWorkspaceManifest);
BENCHMARK(BM_RenderWorkspaceManifest);

// The mean over one batch, with the clock read only before and after it: 50 runs in 0.1 s give
// 0.002 s each.
template <class F>
double seconds_per_run(F&& f, int runs) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string& text = manifest_text();
  // These two batches are timed apart from the registered benchmarks, so the ratio is printed even
  // when a command-line filter leaves those out.
  double anchor = seconds_per_run([&] { benchmark::DoNotOptimize(toml::parse(text)); }, 50);
  double ours = seconds_per_run([&] { benchmark::DoNotOptimize(fp::parse_workspace_manifest(text)); }, 50);
  std::printf("manifest of %zu bytes: parse+validate %.3f ms, toml++ alone %.3f ms, ratio %.2f\n", text.size(),
              ours * 1e3, anchor * 1e3, ours / anchor);
  return 0;
}

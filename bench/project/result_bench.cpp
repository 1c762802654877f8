// Writing a 2 MiB read_file result and checking it against the result
// budget, as a repository read does before it answers, against the anchor: a
// plain serialiser of the same record that appends its pieces straight into
// one buffer and copies each run of plain bytes with memcpy, escaping the
// rest (no value tree, no measuring pass, no UTF-8 check). The content is
// source-like text (line breaks, tabs, quotes, some non-ASCII), so escaping
// happens at a realistic rate. Printed at the end: the ratios of the checked
// write (one JSON value, measured, then written) and of validate() followed
// by body() to the anchor, target 2x; and, for scale, a bare copy of the
// final bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/project/operations.hpp"

namespace fp = ferngrove::project;

namespace {

std::string source_text(size_t bytes) {
  static const char* const kLines[] = {
      "#include \"ferngrove/support/json.hpp\"\n",
      "\tif (value.size() > limit) return Err{\"too long\"};\n",
      "// Caf\xc3\xa9 au lait: \xe2\x80\x9cquoted\xe2\x80\x9d text in a comment\n",
      "    const std::string name = \"alpha/beta\";  // path with a solidus\n",
      "}\n",
      "\n",
  };
  std::string out;
  out.reserve(bytes + 128);
  size_t i = 0;
  while (out.size() < bytes) out += kLines[i++ % std::size(kLines)];
  out.resize(bytes);
  return out;
}

fp::ProjectOperationResult make_result() {
  // Leaves room below the budget for the escapes the text needs.
  return fp::ReadFileResult{fp::RelativeProjectPath::parse("src/generated/big_table.cpp").value(),
                            source_text(1900000), fp::ContentDigest::from_bytes("x"), true, "offset:1900000",
                            uint64_t{5000000}};
}

const fp::ProjectOperationResult& result() {
  static const fp::ProjectOperationResult r = make_result();
  return r;
}
const std::string& final_bytes() {
  static const std::string b = result().body();
  return b;
}

// The anchor: the same bytes, serialised directly.
void escape_into(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
    out.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(u, 6);
      }
    }
  }
  out += '"';
}

std::string direct(const fp::ReadFileResult& r) {
  std::string out;
  out.reserve(r.content.size() + r.content.size() / 8 + 256);
  out += R"({"type":"file","data":{"path":)";
  escape_into(out, r.path.str());
  out += R"(,"content":)";
  escape_into(out, r.content);
  out += R"(,"digest":)";
  escape_into(out, r.digest.str());
  out += r.truncated ? R"(,"truncated":true)" : R"(,"truncated":false)";
  if (r.next_cursor) {
    out += R"(,"nextCursor":)";
    escape_into(out, *r.next_cursor);
  }
  if (r.original_bytes) out += R"(,"originalBytes":)" + std::to_string(*r.original_bytes);
  out += "}}";
  return out;
}

const fp::ReadFileResult& record() { return *result().get_if<fp::ReadFileResult>(); }

void BM_AnchorDirect(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = direct(record());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * final_bytes().size()));
}

void BM_CheckedBody(benchmark::State& state) {
  for (auto _ : state) {
    auto body = result().checked_body();
    if (!body.ok()) state.SkipWithError("over budget");
    benchmark::DoNotOptimize(body.value().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * final_bytes().size()));
}

// validate() then body(): the result turned into JSON twice.
void BM_CheckAndWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto st = result().validate();
    if (!st.ok()) state.SkipWithError("over budget");
    std::string body = result().body();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * final_bytes().size()));
}

void BM_CheckOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto st = result().validate();
    benchmark::DoNotOptimize(&st);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * final_bytes().size()));
}

void BM_WriteOnly(benchmark::State& state) {
  for (auto _ : state) {
    std::string body = result().body();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * final_bytes().size()));
}

// The anchor: the same bytes copied into a fresh buffer.
void BM_AnchorCopy(benchmark::State& state) {
  const std::string& bytes = final_bytes();
  for (auto _ : state) {
    std::string out;
    out.resize(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_CheckedBody);
BENCHMARK(BM_CheckAndWrite);
BENCHMARK(BM_CheckOnly);
BENCHMARK(BM_WriteOnly);
BENCHMARK(BM_AnchorDirect);
BENCHMARK(BM_AnchorCopy);

template <class F>
double median_seconds(F&& f, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const std::string& bytes = final_bytes();
  if (direct(record()) != bytes || result().checked_body().value() != bytes) {
    std::fprintf(stderr, "the serialisations disagree\n");
    return 1;
  }
  constexpr int kRuns = 101;
  const double checked = median_seconds(
      [] {
        auto body = result().checked_body();
        benchmark::DoNotOptimize(body.value().data());
      },
      kRuns);
  const double twice = median_seconds(
      [] {
        auto st = result().validate();
        std::string body = result().body();
        benchmark::DoNotOptimize(&st);
        benchmark::DoNotOptimize(body.data());
      },
      kRuns);
  const double anchor = median_seconds(
      [] {
        std::string out = direct(record());
        benchmark::DoNotOptimize(out.data());
      },
      kRuns);
  const double copy = median_seconds(
      [&] {
        std::string out;
        out.resize(bytes.size());
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
      },
      kRuns);
  std::printf(
      "result of %zu bytes: direct serialisation %.0f us; checked_body %.0f us (%.2fx, target 2x); "
      "validate+body %.0f us (%.2fx); bare copy of the bytes %.0f us\n",
      bytes.size(), anchor * 1e6, checked * 1e6, checked / anchor, twice * 1e6, twice / anchor, copy * 1e6);
  return 0;
}

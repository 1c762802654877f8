// Prints our time against ripgrep's on the same tree in the same run:
//   search: one files.search call vs `rg -F -n -j1 --sort path` (target <= 1.5x)
//   list:   files.list page by page vs one `rg --files --sort path` (target <= 3x)
//   outline: analyze_file throughput (target >= 200 MB/s)
// Trees: a copy of /usr/include made into a git repository, and a generated
// tree of many small folders. Usage: reads-bench [work-dir]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ferngrove/arch/parser.hpp"
#include "ferngrove/project_native/file_reads.hpp"

namespace fs = std::filesystem;
using namespace ferngrove;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_of(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Best of `runs` wall times of a shell command (output discarded).
double time_command(const std::string& cmd, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) < 0) return -1;
    best = std::min(best, seconds_of(t));
  }
  return best;
}

template <class F>
double time_best(F&& f, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    f();
    best = std::min(best, seconds_of(t));
  }
  return best;
}

void bench_tree(const fs::path& root, const std::string& label, const std::string& query) {
  auto contained = project_native::ContainedRoot::open(root).value();
  std::string cd = "cd '" + root.string() + "' && ";
  size_t matches = 0;
  double ours = time_best(
      [&] {
        project::SearchFilesRequest req{query, {}, {}, 1000};
        auto page = project_native::search_files(contained, req);
        matches = page.ok() ? page->matches.size() : 0;
      },
      5);
  double rg = time_command(cd + "rg -F -n -j1 --sort path --hidden -m 1000 '" + query + "'", 5);
  std::printf("%-10s search %-12s ours %.4fs  rg %.4fs  ratio %.2f (target <= 1.5)  matches %zu\n", label.c_str(),
              query.c_str(), ours, rg, ours / rg, matches);

  size_t files = 0;
  double list = time_best(
      [&] {
        files = 0;
        std::optional<std::string> cursor;
        for (;;) {
          project::ListFilesRequest req{{}, cursor, 1000};
          auto page = project_native::list_files(contained, req);
          if (!page.ok()) break;
          files += page->paths.size();
          if (!page->next_cursor) break;
          cursor = page->next_cursor;
        }
      },
      5);
  double rg_list = time_command(cd + "rg --files --hidden --sort path", 5);
  std::printf("%-10s list   %zu files in pages of 1000: ours %.4fs  rg %.4fs  ratio %.2f (target <= 3)\n",
              label.c_str(), files, list, rg_list, list / rg_list);
}

void bench_outline() {
  std::string text;
  // One file at the outline ceiling (4 MiB), analysed repeatedly.
  for (int i = 0; text.size() < (4u << 20); ++i) {
    text += "/** doc */\nimport { x } from './m" + std::to_string(i) + "';\nexport function handler" +
            std::to_string(i) + "(req: Request): Response {\n  const value = compute(req, " + std::to_string(i) +
            ");\n  return new Response(value);\n}\n\n";
  }
  size_t exports = 0;
  double t = time_best(
      [&] {
        for (int k = 0; k < 16; ++k) {
          auto a = arch::parser::analyze_file("/r/src/app.ts", text, "/r");
          exports = a ? a->exports.size() : 0;
        }
      },
      3);
  double mb = 16 * text.size() / 1e6;
  std::printf("outline    %.1f MB in %.4fs: %.0f MB/s (target >= 200)  exports %zu\n", mb, t, mb / t, exports);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "fg-reads-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  fs::path inc = work / "include";
  std::string setup = "cp -r /usr/include '" + inc.string() + "' && git -C '" + inc.string() + "' init -q";
  if (std::system(setup.c_str()) != 0) return 1;
  fs::path gen = work / "generated";
  for (int a = 0; a < 40; ++a) {
    for (int b = 0; b < 25; ++b) {
      fs::path dir = gen / ("d" + std::to_string(a)) / ("e" + std::to_string(b));
      fs::create_directories(dir);
      for (int c = 0; c < 20; ++c) {
        std::ofstream(dir / ("f" + std::to_string(c) + ".txt"))
            << "line one of file " << c << "\nneedle_" << a << "_" << b << "\nthe end\n";
      }
    }
  }
  std::system(("git -C '" + gen.string() + "' init -q").c_str());
  bench_tree(inc, "include", "EXPORT_SYMBOL");
  bench_tree(inc, "include", "size_t");
  bench_tree(gen, "generated", "needle_39_24");
  bench_outline();
  fs::remove_all(work);
  return 0;
}

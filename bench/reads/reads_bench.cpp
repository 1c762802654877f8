// Prints our time against ripgrep's on the same tree in the same run:
//   search: files.search page by page over every match vs one
//           `rg -F -n -j1 --sort path` with the same ignore rules (target
//           <= 1.5x), the matching lines of both compared, and each file rg
//           reads and we leave out explained (size ceiling, binary, encoding)
//   list:   files.list page by page vs one `rg --files --sort path` (target <= 3x)
//   outline: analyze_file throughput (target >= 200 MB/s)
// Trees: a copy of /usr/include made into a git repository, and a generated
// tree of many small folders. Usage: reads-bench [work-dir]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ferngrove/arch/parser.hpp"
#include "ferngrove/project_native/file_reads.hpp"
#include "ferngrove/support/utf8.hpp"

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

struct Hit {
  std::string path;
  uint64_t line = 0;
  auto operator<=>(const Hit&) const = default;
};

// Every page of files.search, each call with a contained root of its own as
// the command opens one per request.
std::vector<Hit> search_every_page(const fs::path& root, const std::string& query, size_t& pages) {
  std::vector<Hit> hits;
  std::optional<std::string> cursor;
  pages = 0;
  for (;;) {
    auto contained = project_native::ContainedRoot::open(root).value();
    project::SearchFilesRequest req{query, {}, cursor, 1000};
    auto page = project_native::search_files(contained, req);
    if (!page.ok()) break;
    ++pages;
    for (auto& m : page->matches) hits.push_back({m.path.str(), m.line});
    if (!page->next_cursor) break;
    cursor = page->next_cursor;
  }
  return hits;
}

// rg's matching lines from its output "path\0line:text"; `flags` after the
// fixed ones.
std::vector<Hit> rg_lines(const std::string& cd, const std::string& flags, const std::string& query,
                          const fs::path& out) {
  std::vector<Hit> hits;
  std::string cmd = cd + "rg " + flags + " '" + query + "' > '" + out.string() + "'";
  if (std::system(cmd.c_str()) < 0) return hits;
  std::ifstream in(out, std::ios::binary);
  std::string row;
  while (std::getline(in, row)) {
    size_t nul = row.find('\0');
    if (nul == std::string::npos) continue;
    hits.push_back({row.substr(0, nul), std::strtoull(row.c_str() + nul + 1, nullptr, 10)});
  }
  return hits;
}

// Why files.search leaves out a file that rg reads, from the file itself.
std::string why_left_out(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() > project_native::kSearchFileCeiling)
    return "larger than the " + std::to_string(project_native::kSearchFileCeiling) + "-byte search ceiling (" +
           std::to_string(data.size()) + " bytes)";
  if (std::string_view(data).substr(0, project_native::kBinaryProbeBytes).find('\0') != std::string::npos)
    return "binary: a NUL byte in the first " + std::to_string(project_native::kBinaryProbeBytes) + " bytes";
  if (data.find('\0') != std::string::npos) return "a NUL byte past the probe, where rg stops reading";
  if (!support::utf8::valid(data)) return "not valid UTF-8";
  return "UNEXPLAINED";
}

// The same tree, term and ignore rules: hidden files, .ignore and
// .gitignore inside the tree, nothing from above it or the user's
// configuration. rg writes every line to a file (to /dev/null it would
// stop at the first match).
void bench_search(const fs::path& root, const std::string& label, const std::string& query) {
  const std::string cd = "cd '" + root.string() + "' && ";
  const std::string flags = "-F -n -j1 --sort path --hidden --no-ignore-parent --no-ignore-global --no-config --null";
  const fs::path out = root.parent_path() / "rg-out.txt";
  size_t pages = 0;
  std::vector<Hit> ours;
  std::vector<Hit> theirs;
  double best_ours = 1e9, best_rg = 1e9;
  for (int i = 0; i < 5; ++i) {  // in turns, so a busy machine slows both alike
    auto t = Clock::now();
    ours = search_every_page(root, query, pages);
    best_ours = std::min(best_ours, seconds_of(t));
    t = Clock::now();
    theirs = rg_lines(cd, flags, query, out);
    best_rg = std::min(best_rg, seconds_of(t));
  }
  std::printf("%-10s search %-14s every page: ours %.4fs (%zu pages)  rg -F -j1 %.4fs  ratio %.2f (target <= 1.5)\n",
              label.c_str(), query.c_str(), best_ours, pages, best_rg, best_ours / best_rg);
  std::printf("%-10s   matching lines: ours %zu, rg %zu\n", label.c_str(), ours.size(), theirs.size());
  // Each file whose lines differ, with the reason read from the file.
  std::map<std::string, std::pair<size_t, size_t>> per_file;
  for (const Hit& h : ours) ++per_file[h.path].first;
  for (const Hit& h : theirs) ++per_file[h.path].second;
  size_t unexplained = 0;
  for (const auto& [path, counts] : per_file) {
    if (counts.first == counts.second) continue;
    std::string why = counts.first < counts.second ? why_left_out(root / path) : "we find more lines";
    if (why == "UNEXPLAINED" || counts.first > counts.second) ++unexplained;
    std::printf("%-10s   %s: ours %zu, rg %zu: %s\n", label.c_str(), path.c_str(), counts.first, counts.second,
                why.c_str());
  }
  std::sort(theirs.begin(), theirs.end());
  std::vector<Hit> sorted = ours;
  std::sort(sorted.begin(), sorted.end());
  // Under the same size ceiling rg must find exactly our lines.
  auto capped = rg_lines(cd, flags + " --max-filesize " + std::to_string(project_native::kSearchFileCeiling), query, out);
  std::sort(capped.begin(), capped.end());
  std::printf("%-10s   with rg --max-filesize %llu: %s (%zu lines)%s\n", label.c_str(),
              static_cast<unsigned long long>(project_native::kSearchFileCeiling),
              capped == sorted ? "the same lines as ours" : "LINES DIFFER", capped.size(),
              unexplained ? "; files left out without a reason shown above" : "");
  fs::remove(out);
}

void bench_tree(const fs::path& root, const std::string& label, const std::string& query) {
  auto contained = project_native::ContainedRoot::open(root).value();
  std::string cd = "cd '" + root.string() + "' && ";
  bench_search(root, label, query);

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
  bench_search(inc, "include", "EXPORT_SYMBOL");
  bench_tree(inc, "include", "size_t");
  bench_tree(gen, "generated", "needle_39_24");
  bench_outline();
  fs::remove_all(work);
  return 0;
}

// fg-embed: generates the embedded front-end table from a built web root.
//
//   fg-embed --root DIR --out FILE.cpp --blob FILE.bin --function QUALIFIED_NAME
//            [--depfile FILE.d] [--cache DIR] [--jobs N] [--key HEX]
//
// Outputs are rewritten only when their content changes, so an unchanged
// front end does not relink every executable.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ferngrove/embed/builder.hpp"

namespace fs = std::filesystem;
using namespace ferngrove::embed;

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "fg-embed: %s\nusage: fg-embed --root DIR --out FILE.cpp --blob FILE.bin "
                       "--function NAME [--depfile FILE] [--cache DIR] [--jobs N] [--key HEX]\n",
               why);
  return 2;
}

bool write_if_changed(const fs::path& p, const void* data, size_t size) {
  {
    std::ifstream in(p, std::ios::binary);
    if (in) {
      std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (have.size() == size && std::equal(have.begin(), have.end(), static_cast<const char*>(data)))
        return true;
    }
  }
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return false;
  }
  fs::rename(tmp, p, ec);
  return !ec;
}

// Depfiles pass through CMake's reader, which splits names at quotes and
// drops some punctuation; such files are left out (their folder, always
// listed, still reveals files added or removed there).
bool dep_safe(const std::string& s) {
  return s.find_first_of("\"'#$?*[]{}<>|;&`!\\\n") == std::string::npos;
}

// Make's escaping of spaces.
std::string dep_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, out, blob, function, depfile, cache, key;
  unsigned jobs = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage(("missing value for " + a).c_str());
    const std::string v = argv[++i];
    if (a == "--root") root = v;
    else if (a == "--out") out = v;
    else if (a == "--blob") blob = v;
    else if (a == "--function") function = v;
    else if (a == "--depfile") depfile = v;
    else if (a == "--cache") cache = v;
    else if (a == "--key") key = v;
    else if (a == "--jobs") jobs = static_cast<unsigned>(std::max(1, std::atoi(v.c_str())));
    else return usage(("unknown option " + a).c_str());
  }
  if (root.empty() || out.empty() || blob.empty() || function.empty())
    return usage("--root, --out, --blob and --function are required");

  auto files = walk_tree(root);
  if (!files) {
    std::fprintf(stderr, "%s\n", files.error().c_str());
    return 1;
  }
  std::vector<fs::path> inputs;
  for (const SourceFile& f : *files) inputs.push_back(fs::path(root) / f.path.substr(1));

  BuildOptions options;
  options.jobs = jobs;
  if (!cache.empty()) options.cache = fs::path(cache);
  if (!key.empty()) options.key = std::strtoull(key.c_str(), nullptr, 16);
  auto table = build_table(std::move(*files), options);
  if (!table) {
    std::fprintf(stderr, "%s\n", table.error().c_str());
    return 1;
  }
  const fs::path blob_abs = fs::absolute(blob);
  if (blob_abs.string().find_first_of("\"\\\n") != std::string::npos)
    return usage("the blob path must not contain quotes, backslashes or line breaks");
  const EmittedSource src = emit_source(**table, function, blob_abs);
  if (!write_if_changed(blob_abs, src.blob.data(), src.blob.size()) ||
      !write_if_changed(out, src.cpp.data(), src.cpp.size())) {
    std::fprintf(stderr, "fg-embed: cannot write %s\n", out.c_str());
    return 1;
  }
  if (!depfile.empty()) {
    std::string d = dep_escape(out) + ":";
    for (const fs::path& f : tree_folders(root))
      if (dep_safe(f.string())) d += " \\\n  " + dep_escape(f.string());
    for (const fs::path& f : inputs)
      if (dep_safe(f.string())) d += " \\\n  " + dep_escape(f.string());
    d += "\n";
    if (!write_if_changed(depfile, d.data(), d.size())) {
      std::fprintf(stderr, "fg-embed: cannot write %s\n", depfile.c_str());
      return 1;
    }
  }
  return 0;
}

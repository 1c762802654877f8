/*
 * Turns a web root into the table that is embedded: walk_tree reads the files, and build_table
 * places their paths by perfect hash, compresses the contents and computes the policy hashes.
 * Files and pages get separate hash tables under one shared key, while script hashes form a plain
 * list. Compression runs on several threads and can reuse results from a cache folder. The
 * finished BuiltTable holds the data itself, and make_views must run last, because the views refer
 * to that data.
 */
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "ferngrove/embed/builder.hpp"
#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/base64.hpp"

namespace ferngrove::embed {
namespace fs = std::filesystem;
using support::err;
using support::Result;

namespace {

// Any fixed value: the tables only need to be the same for the same input.
constexpr uint64_t kSeed = 0x6665726e67726f76ULL;

std::vector<uint8_t> sha256(const void* data, size_t size) {
  std::vector<uint8_t> out(32);
  unsigned int len = 0;
  EVP_Digest(data, size, out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// An empty file gives an empty vector; nullopt means that it could not be opened or read.
std::optional<std::vector<uint8_t>> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::vector<uint8_t> compress_cached(const std::vector<uint8_t>& plain,
                                     const std::optional<fs::path>& cache) {
  if (!cache) return brotli_compress(plain);
  // The name comes from the content, not the path, so a renamed file still hits and a changed one
  // misses.
  const fs::path entry = *cache / (ferngrove::support::ascii::hex_lower(sha256(plain.data(), plain.size())) + ".br");
  if (auto hit = read_file(entry)) {
    // A damaged cache entry must not reach the executable.
    auto back = context::brotli_decompress(*hit);
    if (back && *back == plain) return std::move(*hit);
  }
  std::vector<uint8_t> out = brotli_compress(plain);
  // The cache is only a help: errors from here on are not reported, and the fresh result is
  // returned either way.
  std::error_code ec;
  fs::create_directories(*cache, ec);
  // Several generators may share the cache: a name of our own per process
  // and thread, then an atomic rename.
  const fs::path tmp = entry.string() + ".tmp" + std::to_string(getpid()) + "-" +
                       std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  {
    std::ofstream o(tmp, std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  }
  fs::rename(tmp, entry, ec);
  if (ec) fs::remove(tmp, ec);
  return out;
}

}  // namespace

Result<std::vector<SourceFile>> walk_tree(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return err("embed: not a folder: " + root.string());
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return err("embed: cannot read " + root.string() + ": " + ec.message());
  // A failed increment also turns the iterator into the end iterator and leaves the loop, which is
  // why ec is tested once more after it.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return err("embed: cannot read " + root.string() + ": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    auto bytes = read_file(it->path());
    if (!bytes) return err("embed: cannot read " + it->path().string());
    files.push_back({"/" + fs::relative(it->path(), root).generic_string(), std::move(*bytes)});
  }
  if (ec) return err("embed: cannot read " + root.string() + ": " + ec.message());
  // build_table relies on this order to notice duplicates, and it makes the result independent of
  // the order in which the file system lists entries.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}

// An error ends the walk without a report, and the folders found so far are returned. The root
// stays first; only the rest is sorted.
std::vector<fs::path> tree_folders(const fs::path& root) {
  std::vector<fs::path> out{root};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) out.push_back(it->path());
  std::sort(out.begin() + 1, out.end());
  return out;
}

std::string csp_sha256(std::string_view bytes) {
  const auto digest = sha256(bytes.data(), bytes.size());
  return "'sha256-" + support::base64::encode(digest) + "'";
}

std::vector<uint8_t> brotli_compress(const std::vector<uint8_t>& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;  // no bound known for huge inputs
  std::vector<uint8_t> out(size);
  // size goes in as the capacity of out and comes back as the number of bytes written, to which
  // out is then cut.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), plain.data(), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// Call this again after any change to the public vectors: the entries hold pointers into stored.
// The lists are rebuilt from empty, so a repeated call adds nothing twice.
void BuiltTable::make_views() {
  entries_.clear();
  for (size_t i = 0; i < paths.size(); ++i)
    entries_.push_back({paths[i], stored[i].data(), stored[i].size()});
  script_items_.clear();
  for (const std::string& s : script_hashes) script_items_.push_back({HashKind::Script, s});
  // Sized before the loop, so that the inner lists stay in place while pages_ is filled; each is
  // complete before it is handed on.
  page_item_views_.assign(page_items.size(), {});
  pages_.clear();
  for (size_t i = 0; i < page_items.size(); ++i) {
    for (const auto& [kind, text] : page_items[i]) page_item_views_[i].push_back({kind, text});
    pages_.push_back({page_paths[i], page_item_views_[i]});
  }
}

// The view is usable only while this table lives and is unchanged. Both hash tables carry the same
// key.
context::EmbeddedFiles BuiltTable::view() const {
  return {{key, displacements, entries_}, script_items_, {key, page_displacements, pages_}};
}

Result<std::unique_ptr<BuiltTable>> build_table(std::vector<SourceFile> files,
                                               const BuildOptions& options) {
  auto table = std::make_unique<BuiltTable>();

  std::vector<std::string_view> file_keys, page_keys;
  std::vector<size_t> page_sources;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].path.empty() || files[i].path[0] != '/')
      return err("embed: a path must begin with '/': " + files[i].path);
    // Compares neighbours only, so files must arrive sorted by path, as walk_tree returns them.
    if (i > 0 && files[i].path == files[i - 1].path)
      return err("embed: duplicate path " + files[i].path);
    // The keys are views of the strings in files, which must not be changed or reordered while the
    // keys are in use.
    file_keys.push_back(files[i].path);
    if (ends_with(files[i].path, ".html")) {
      page_keys.push_back(files[i].path);
      // Leads from a page key back to its file: with /a.js and /index.html, page key 0 is
      // /index.html and page_sources[0] is 1.
      page_sources.push_back(i);
    }
  }

  std::vector<PhfLayout> layouts;
  if (options.key) {
    auto a = try_phf(file_keys, *options.key);
    auto b = try_phf(page_keys, *options.key);
    // A forced key gets one try, with no search for another, and must place both the files and the
    // pages.
    if (!a || !b) return err("embed: the given key does not place every path");
    layouts = {std::move(*a), std::move(*b)};
  } else {
    layouts = build_phf({file_keys, page_keys}, kSeed);
  }
  table->key = layouts[0].key;
  table->displacements = layouts[0].displacements;
  table->page_displacements = layouts[1].displacements;

  // Compress in parallel; quality 11 dominates the build time of the table.
  std::vector<std::vector<uint8_t>> compressed(files.size());
  std::atomic<size_t> next{0};
  std::string failure;
  std::mutex failure_mu;
  auto worker = [&] {
    // fetch_add hands each index to one worker, which writes only compressed[i], so the results
    // need no lock.
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      // An exception leaving a thread would end the process. It is kept as text instead, the last
      // one winning, and the other files are still compressed.
      try {
        compressed[i] = compress_cached(files[i].plain, options.cache);
      } catch (const std::exception& e) {
        std::lock_guard lock(failure_mu);
        failure = "embed: " + files[i].path + ": " + e.what();
      }
    }
  };
  // No more workers than files: 3 files with 8 jobs give 3, and no files still give 1. The calling
  // thread is one of them, so the loop below starts at 1.
  const unsigned jobs = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(files.size())));
  std::vector<std::thread> threads;
  for (unsigned j = 1; j < jobs; ++j) threads.emplace_back(worker);
  worker();
  // After the joins, failure and compressed can be read without the lock.
  for (auto& t : threads) t.join();
  if (!failure.empty()) return err(failure);

  // Entry i belongs to file slots[i]: slots {2, 0, 1} store the third file first. No file appears
  // twice, so its bytes can be moved out.
  for (size_t slot : layouts[0].slots) {
    table->paths.push_back(files[slot].path);
    table->stored.push_back(std::move(compressed[slot]));
  }
  // Hashes the plain bytes, not the compressed ones, and keeps the order of files.
  for (const SourceFile& f : files)
    if (ends_with(f.path, ".js") || ends_with(f.path, ".mjs"))
      table->script_hashes.push_back(csp_sha256(
          std::string_view(reinterpret_cast<const char*>(f.plain.data()), f.plain.size())));
  for (size_t slot : layouts[1].slots) {
    const SourceFile& page = files[page_sources[slot]];
    table->page_paths.push_back(page.path);
    std::vector<std::pair<HashKind, std::string>> items;
    const std::string_view html(reinterpret_cast<const char*>(page.plain.data()), page.plain.size());
    // Elements that carry a nonce are allowed by it; the rest need a hash.
    for (const InlineElement& e : inline_elements(html))
      if (!e.has_nonce) items.emplace_back(e.kind, csp_sha256(e.text));
    // Added even when empty, so that page_items[i] always belongs to page_paths[i].
    table->page_items.push_back(std::move(items));
  }
  table->make_views();
  return table;
}

}  // namespace ferngrove::embed

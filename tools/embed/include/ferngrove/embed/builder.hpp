// Build-time side of the embedded front end: turns a folder into the perfect
// hash tables that ferngrove::context looks files up in, either in memory
// (tests) or as a generated C++ source (the product).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/context/embedded.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::embed {

using context::Displacement;
using context::HashKind;

struct SourceFile {
  std::string path;  // "/" + the path under the root, forward slashes
  std::vector<uint8_t> plain;
};

// Every regular file under root, sorted by path.
support::Result<std::vector<SourceFile>> walk_tree(const std::filesystem::path& root);
// The folders walked, root included (their change times reveal added or
// removed files to the build).
std::vector<std::filesystem::path> tree_folders(const std::filesystem::path& root);

// One attempt at placing keys with the given hash key; nothing when some
// bucket finds no displacement. slots[i] is the index (into keys) of the key
// that lands on entry i.
struct PhfLayout {
  uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<size_t> slots;
};
std::optional<PhfLayout> try_phf(const std::vector<std::string_view>& keys, uint64_t key);

// One hash key for several maps: keys are tried in a fixed pseudo-random
// sequence from seed until every key set places, so the same inputs always
// give the same tables. One layout per key set, all with the same key.
std::vector<PhfLayout> build_phf(const std::vector<std::vector<std::string_view>>& key_sets,
                                 uint64_t seed);

// The policy hash source of bytes: "'sha256-" + base64(SHA-256) + "'".
std::string csp_sha256(std::string_view bytes);

// Inline <script> (no src) and <style> elements of a page, in page order.
struct InlineElement {
  HashKind kind;
  std::string text;  // bytes between the opening and closing tags
  bool has_nonce;
};
std::vector<InlineElement> inline_elements(std::string_view html);

std::vector<uint8_t> brotli_compress(const std::vector<uint8_t>& plain);  // quality 11

struct BuildOptions {
  std::optional<uint64_t> key;                 // force this key (must place)
  std::optional<std::filesystem::path> cache;  // compressed outputs by content digest
  unsigned jobs = 1;
};

// Owns every byte the views point into.
class BuiltTable {
 public:
  context::EmbeddedFiles view() const;

  uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::string> paths;                 // hash order
  std::vector<std::vector<uint8_t>> stored;       // hash order
  std::vector<std::string> script_hashes;         // path order of the script files
  std::vector<Displacement> page_displacements;
  std::vector<std::string> page_paths;            // hash order
  std::vector<std::vector<std::pair<HashKind, std::string>>> page_items;

 private:
  friend support::Result<std::unique_ptr<BuiltTable>> build_table(std::vector<SourceFile>,
                                                                 const BuildOptions&);
  void make_views();
  std::vector<context::StoredFile> entries_;
  std::vector<context::HashItem> script_items_;
  std::vector<std::vector<context::HashItem>> page_item_views_;
  std::vector<context::PageHashes> pages_;
};

support::Result<std::unique_ptr<BuiltTable>> build_table(std::vector<SourceFile> files,
                                                        const BuildOptions& options);

// The generated source: tables as constant data, the stored bytes pulled in
// from blob_path (written alongside) by the assembler. function is the
// qualified name of the accessor, e.g. "ferngrove::context::embedded_front_end".
struct EmittedSource {
  std::string cpp;
  std::vector<uint8_t> blob;
};
EmittedSource emit_source(const BuiltTable& table, std::string_view function,
                          const std::filesystem::path& blob_path);

}  // namespace ferngrove::embed

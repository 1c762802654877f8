// The embedded front-end files: a perfect-hash table from path to brotli
// bytes, the hash sources of every script file, and the per-page hashes of
// inline elements. The tables are constant data produced at build time by
// tools/embed; this header is the shape both sides agree on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/context/phf.hpp"

namespace ferngrove::context {

// A path begins with "/" and names the file's place under the web root.
struct StoredFile {
  std::string_view path;
  const uint8_t* data = nullptr;  // a complete brotli stream
  size_t size = 0;
  std::span<const uint8_t> bytes() const { return {data, size}; }
};

enum class HashKind { Script, Style };

// A policy hash source such as 'sha256-…=' and the directive it widens.
struct HashItem {
  HashKind kind = HashKind::Script;
  std::string_view text;
};

struct PageHashes {
  std::string_view path;
  std::span<const HashItem> items;
};

struct EmbeddedFileTable {
  uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const StoredFile> entries;  // in hash order

  const StoredFile* find(std::string_view path) const;
  // The decompressed bytes, or nothing when the path is absent or its stored
  // stream does not decode.
  std::optional<std::vector<uint8_t>> get_file(std::string_view path) const;
};

struct PageHashMap {
  uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const PageHashes> entries;  // in hash order

  const PageHashes* find(std::string_view path) const;
};

using ScriptHashList = std::span<const HashItem>;

struct EmbeddedFiles {
  EmbeddedFileTable table;
  ScriptHashList script_hashes;
  PageHashMap page_hashes;

  std::optional<std::vector<uint8_t>> get_file(std::string_view path) const {
    return table.get_file(path);
  }
  // Every global item, then the page's own (none when it has no entry).
  std::vector<HashItem> hashes_for_page(std::string_view page_path) const;
};

// Streams a brotli buffer through 4 KiB input and output windows into a
// buffer first sized to the stored size; nothing on a malformed stream.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stored);

// The front end of this build, generated from dist/ by tools/embed into the
// library ferngrove-context-embedded.
const EmbeddedFiles& embedded_front_end();

}  // namespace ferngrove::context

#include "ferngrove/context/embedded.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace ferngrove::context {
namespace {

// The decoder's ring buffer is as large as the stream's window (4 MiB for
// the front end's files). Fresh pages cost more than the decoding itself
// on virtual machines, so each thread keeps its last large block for the
// next decode instead of returning it.
constexpr size_t kLargeBlock = size_t{1} << 20;
constexpr size_t kHeader = 16;  // keeps malloc's alignment

struct BlockCache {
  void* block = nullptr;  // header address
  size_t size = 0;
  ~BlockCache() { std::free(block); }
};
thread_local BlockCache block_cache;

void* decoder_alloc(void*, size_t size) {
  if (size >= kLargeBlock && block_cache.block && block_cache.size >= size) {
    void* p = block_cache.block;
    block_cache.block = nullptr;
    return static_cast<char*>(p) + kHeader;
  }
  void* p = std::malloc(size + kHeader);
  if (!p) return nullptr;
  *static_cast<size_t*>(p) = size;
  return static_cast<char*>(p) + kHeader;
}

void decoder_free(void*, void* address) {
  if (!address) return;
  void* p = static_cast<char*>(address) - kHeader;
  const size_t size = *static_cast<size_t*>(p);
  if (size >= kLargeBlock && size >= block_cache.size) {
    std::free(block_cache.block);
    block_cache.block = p;
    block_cache.size = size;
    return;
  }
  std::free(p);
}

struct DecoderFree {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

template <class Entry>
const Entry* phf_find(uint64_t key, std::span<const Displacement> displacements,
                      std::span<const Entry> entries, std::string_view path) {
  if (entries.empty() || displacements.empty()) return nullptr;
  const Entry& e = entries[phf_index(phf_hashes(key, path), displacements, entries.size())];
  return e.path == path ? &e : nullptr;
}

}  // namespace

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stored) {
  constexpr size_t kWindow = 4096;
  std::unique_ptr<BrotliDecoderState, DecoderFree> dec(
      BrotliDecoderCreateInstance(decoder_alloc, decoder_free, nullptr));
  if (!dec) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(stored.size());
  size_t produced = 0;
  size_t consumed = 0;
  for (;;) {
    const size_t chunk = std::min(kWindow, stored.size() - consumed);
    size_t avail_in = chunk;
    const uint8_t* next_in = stored.data() + consumed;
    BrotliDecoderResult r;
    do {
      // The output window lies in the result itself: copying each window
      // out of a side buffer costs a third of the decode speed.
      out.resize(produced + kWindow);
      size_t avail_out = kWindow;
      uint8_t* next_out = out.data() + produced;
      r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out,
                                        nullptr);
      produced += kWindow - avail_out;
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    out.resize(produced);
    consumed += chunk - avail_in;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after a complete stream mean the data is not what the build
      // stored.
      if (consumed != stored.size() || avail_in != 0) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (consumed >= stored.size()) return std::nullopt;  // truncated
  }
}

const StoredFile* EmbeddedFileTable::find(std::string_view path) const {
  return phf_find(key, displacements, entries, path);
}

std::optional<std::vector<uint8_t>> EmbeddedFileTable::get_file(std::string_view path) const {
  const StoredFile* f = find(path);
  if (!f) return std::nullopt;
  return brotli_decompress(f->bytes());
}

const PageHashes* PageHashMap::find(std::string_view path) const {
  return phf_find(key, displacements, entries, path);
}

std::vector<HashItem> EmbeddedFiles::hashes_for_page(std::string_view page_path) const {
  std::vector<HashItem> items(script_hashes.begin(), script_hashes.end());
  if (const PageHashes* p = page_hashes.find(page_path))
    items.insert(items.end(), p->items.begin(), p->items.end());
  return items;
}

}  // namespace ferngrove::context

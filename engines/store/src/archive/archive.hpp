// Backup archives: the container (a header, then the entries, sealed under
// a key drawn from a passphrase when one is given), the entry paths and
// their grammar, and the content steps around it (which payloads the files
// need, what is archived, a restored record made local).
//
// Container layout (ours):
//   header  32 bytes: "FGBACKUP", version 1, flags (bit 0: encrypted),
//           6 reserved zero bytes, 16 bytes the writer's caller drew
//   body    entry count (u32 LE), then per entry: path length (u16 LE),
//           path, byte length (u64 LE), bytes
// With a passphrase the body is one XChaCha20-Poly1305 message whose key is
// Argon2id of the passphrase with the 16 bytes as salt (one key per
// archive, so its nonce is the salt, zero padded), the header its
// associated data. Entries are stored as they are: nothing is compressed,
// so an entry is never larger than the bytes that carry it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boundary.hpp"
#include "record.hpp"

namespace fg::store::archive {

using wasm::Bytes;
using wasm::PublicBytes;
using wasm::View;

inline constexpr size_t kHeaderBytes = 32;
inline constexpr size_t kSaltBytes = 16;
// What a restore reads at most; the caller refuses larger files first.
inline constexpr uint64_t kMaxArchiveBytes = uint64_t(512) << 20;
// What a backup may hold: it is built in memory.
inline constexpr uint64_t kMemoryLimit = uint64_t(256) << 20;
inline constexpr size_t kMaxEntries = 1 << 20;

struct PathInfo {
  std::string kind;  // "catalog", "payload", "media", "manifest"
  std::string collection;
  std::string recordId;
  std::string payloadId;
  std::string format;
};

// The only paths an archive holds: "manifest.json",
// "catalogs/{collection}.jsonl", "payloads/{id}.bin" and
// "media/{recordId}.{extension}"; anything else is refused.
std::optional<PathInfo> parsePath(std::string_view path);
std::string payloadPath(std::string_view payloadId);
std::string mediaPath(std::string_view recordId, std::string_view mediaType);

class Writer {
 public:
  static Result<Writer> create(std::optional<std::string_view> passphrase, View random);
  // Adds an entry and answers its manifest entry.
  Result<Value> put(std::string_view path, View bytes);
  Result<PublicBytes> finish();

 private:
  std::optional<Bytes> passphrase_;
  Bytes salt_;
  std::vector<std::pair<std::string, Bytes>> entries_;
  std::map<std::string, bool, std::less<>> paths_;
  uint64_t total_ = 0;
  bool finished_ = false;
};

class Reader {
 public:
  static Result<Reader> open(View archive, std::optional<std::string_view> passphrase);
  // The manifest's text, checked for its shape.
  Result<std::string> manifest() const;
  Result<Bytes> read(std::string_view path) const;
  bool encrypted() const { return encrypted_; }

 private:
  Bytes body_;
  // path -> (offset, length) in body_
  std::map<std::string, std::pair<size_t, size_t>, std::less<>> index_;
  bool encrypted_ = false;
};

// The payloads the archived files need: [{fileId, slot, reference}].
Result<Value> contentInventory(const Value& records);
// What is archived: {records (by collection), payloads [{payloadId,
// recordId, mediaType, byteLength, content}], counts, excluded}. A file
// whose body is not given is left out and counted as excluded.
Result<Value> contentPlan(const Value& records, const Value& bodies);
// A record of an archive as a new local one: its payload references moved
// to the new payload ids, the sync bookkeeping left behind.
Result<Value> importedRecord(std::string_view collection, const Value& record, const Value& payloadIdMap);

}  // namespace fg::store::archive

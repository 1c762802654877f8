/*
 * Packs backup entries into one binary container, reads such containers back, and prepares records
 * for export and import. Writer gathers entries through put() and serializes them in finish(),
 * encrypting when a passphrase was given; Reader::open() undoes this and indexes the entries for
 * read() and manifest(). Both sides accept only paths that parsePath() knows, and share the key
 * and nonce derivation, so a change to either must suit both. contentPlan() chooses the records
 * and payloads to export, and importedRecord() readies one record for its new home.
 */
#include "archive.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "encoding.hpp"
#include "files/files.hpp"
#include "payload.hpp"

namespace fg::store::archive {

namespace {

constexpr char kMagic[8] = {'F', 'G', 'B', 'A', 'C', 'K', 'U', 'P'};
constexpr uint8_t kVersion = 1;
// A bit in the flags byte at offset 9. Reader::open() refuses other set bits, so a new flag has to
// be admitted there too.
constexpr uint8_t kEncrypted = 1;

// Neither slash nor dot passes, so an id cannot add a folder level to a path, and "media/a.b.png"
// is refused because its id would be "a.b".
bool idChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }
bool validId(std::string_view s) { return !s.empty() && s.size() <= 128 && std::all_of(s.begin(), s.end(), idChar); }
bool validCollection(std::string_view s) {
  return !s.empty() && s.size() <= 64 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}
bool validExtension(std::string_view s) {
  return !s.empty() && s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Least significant byte first, whatever the machine's own order: 300 in two bytes is 0x2C, 0x01.
void putLe(Bytes& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint64_t getLe(const uint8_t* p, int n) {
  uint64_t v = 0;
  // The cast comes before the shift because a plain int is too narrow for the upper bytes. The
  // caller has to make sure that n bytes are there.
  for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

Err invalid(std::string_view cause) { return code("archive_container_invalid", cause); }

// One key per archive: Argon2id of the passphrase with the archive's salt.
Result<Bytes> keyFor(View passphrase, View salt) {
  Bytes key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  // The cost limits are not stored in the archive, so changing them would leave existing encrypted
  // archives unable to be opened. A failure here usually means that the memory Argon2id needs
  // could not be had.
  if (crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(passphrase.data()), passphrase.size(), salt.data(),
                    crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return invalid("the passphrase key could not be derived");
  return key;
}

// The salt fills the first 16 of the 24 nonce bytes and the rest stay zero. This is enough because
// the key depends on the same salt and seals a single message; a salt used twice with one
// passphrase would repeat key and nonce together.
void nonceFor(View salt, uint8_t* nonce) {
  std::memset(nonce, 0, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  std::memcpy(nonce, salt.data(), kSaltBytes);
}

std::string_view extensionFor(std::string_view mediaType) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"image/png", "png"},   {"image/jpeg", "jpg"},  {"image/gif", "gif"},        {"image/webp", "webp"},
      {"image/svg+xml", "svg"}, {"application/pdf", "pdf"}, {"audio/mpeg", "mp3"}, {"audio/mp4", "m4a"},
      {"audio/wav", "wav"},   {"audio/ogg", "ogg"},   {"video/mp4", "mp4"},        {"video/webm", "webm"},
      {"text/plain", "txt"},  {"application/json", "json"},
  };
  for (auto& [type, ext] : kTypes)
    if (type == mediaType) return ext;
  // The fallback satisfies validExtension(), so a media type not listed still gives a path that
  // parsePath() accepts. The match is exact: "text/plain; charset=utf-8" ends up here.
  return "bin";
}

}  // namespace

// Sorts a path into one of four shapes and gives nothing for the rest. "media/rec_1.png" yields
// kind media, record id rec_1 and format png.
std::optional<PathInfo> parsePath(std::string_view path) {
  if (path == "manifest.json") return PathInfo{"manifest", "", "", "", "json"};
  auto tail = [&](std::string_view prefix, std::string_view suffix) -> std::optional<std::string_view> {
    // The size test demands at least one character between prefix and suffix, so "catalogs/.jsonl"
    // is refused and the length computed below cannot wrap.
    if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() <= prefix.size() + suffix.size()) return std::nullopt;
    return path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  };
  if (auto c = tail("catalogs/", ".jsonl"); c && validCollection(*c)) return PathInfo{"catalog", std::string(*c), "", "", "jsonl"};
  if (auto p = tail("payloads/", ".bin"); p && validId(*p)) return PathInfo{"payload", "", "", std::string(*p), "binary"};
  if (auto m = tail("media/", ""); m) {
    size_t dot = m->rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view id = m->substr(0, dot), ext = m->substr(dot + 1);
    if (validId(id) && validExtension(ext)) return PathInfo{"media", "", std::string(id), "", std::string(ext)};
  }
  return std::nullopt;
}

// The id is not checked here; put() refuses the path if the id breaks the rules.
std::string payloadPath(std::string_view payloadId) { return "payloads/" + std::string(payloadId) + ".bin"; }

std::string mediaPath(std::string_view recordId, std::string_view mediaType) {
  return "media/" + std::string(recordId) + "." + std::string(extensionFor(mediaType));
}

// The random bytes become the salt, from which both key and nonce follow, so each archive needs
// fresh ones. No passphrase means a plain archive, while an empty one is an error.
Result<Writer> Writer::create(std::optional<std::string_view> passphrase, View random) {
  if (random.size() != kSaltBytes) return invalid("the writer needs 16 random bytes");
  Writer w;
  w.salt_.assign(random.begin(), random.end());
  if (passphrase) {
    if (passphrase->empty()) return invalid("the passphrase is empty");
    w.passphrase_.emplace(passphrase->begin(), passphrase->end());
  }
  return w;
}

Result<Value> Writer::put(std::string_view path, View bytes) {
  if (finished_) return invalid("the archive is finished");
  auto info = parsePath(path);
  if (!info || paths_.count(path)) return code("archive_path_invalid_or_duplicate", path);
  if (entries_.size() >= kMaxEntries) return code("archive_too_large_for_memory");
  // The 10 is the framing finish() adds to each entry: 2 bytes of path length and 8 of content
  // length. "manifest.json" with 100 bytes of content adds 123.
  total_ += bytes.size() + path.size() + 10;
  if (total_ > kMemoryLimit) return code("archive_too_large_for_memory");
  paths_.emplace(std::string(path), true);
  entries_.emplace_back(std::string(path), Bytes(bytes.begin(), bytes.end()));
  // The answer describes the entry for the caller's manifest; Reader::manifest() later requires
  // its path, byteLength and sha256.
  Value e = Value::object();
  e.set("path", Value(path));
  e.set("kind", Value(info->kind));
  if (!info->collection.empty()) e.set("collection", Value(info->collection));
  if (!info->recordId.empty()) e.set("recordId", Value(info->recordId));
  if (!info->payloadId.empty()) e.set("payloadId", Value(info->payloadId));
  e.set("format", Value(info->format));
  e.set("byteLength", Value(uint64_t(bytes.size())));
  e.set("sha256", Value(sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))));
  return e;
}

Result<PublicBytes> Writer::finish() {
  if (finished_) return invalid("the archive is finished");
  // Set before the work starts, because the entries are emptied along the way. A failed key
  // derivation therefore also leaves the writer finished.
  finished_ = true;
  Bytes body;
  body.reserve(total_ + 4);
  putLe(body, entries_.size(), 4);
  for (auto& [path, bytes] : entries_) {
    // Two bytes are plenty: the longest path parsePath() allows is a media path of 6 + 128 + 1 +
    // 10 = 145 characters.
    putLe(body, path.size(), 2);
    body.insert(body.end(), path.begin(), path.end());
    putLe(body, bytes.size(), 8);
    body.insert(body.end(), bytes.begin(), bytes.end());
    // Swapping with an empty buffer frees each entry once copied, which clear() would not do, and
    // keeps the peak memory down.
    Bytes().swap(bytes);
  }
  PublicBytes out(kHeaderBytes);
  std::memcpy(out.data(), kMagic, 8);
  out[8] = kVersion;
  out[9] = passphrase_ ? kEncrypted : 0;
  std::memset(out.data() + 10, 0, 6);
  std::memcpy(out.data() + 16, salt_.data(), kSaltBytes);
  if (!passphrase_) {
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  FG_WASM_TRY(key, keyFor(*passphrase_, salt_));
  uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
  nonceFor(salt_, nonce);
  out.resize(kHeaderBytes + body.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  // The header goes in as additional data, so changing any of its bytes makes decryption fail. It
  // must be complete by now, and the buffer already resized, as the call reads and writes through
  // pointers into it.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeaderBytes, &written, body.data(), body.size(), out.data(),
                                             kHeaderBytes, nullptr, nonce, key.data());
  out.resize(kHeaderBytes + written);
  return out;
}

Result<Reader> Reader::open(View archive, std::optional<std::string_view> passphrase) {
  if (archive.size() > kMaxArchiveBytes) return code("archive_too_large_for_memory");
  if (archive.size() < kHeaderBytes || std::memcmp(archive.data(), kMagic, 8) != 0) return invalid("not a backup archive");
  if (archive[8] != kVersion) return invalid("unknown archive version");
  uint8_t flags = archive[9];
  // Reserved bytes and unknown flag bits must be zero: flags of 3 leave 2 after masking and are
  // refused.
  if ((flags & ~kEncrypted) != 0 || std::any_of(archive.begin() + 10, archive.begin() + 16, [](uint8_t b) { return b != 0; }))
    return code("archive_header_reserved");
  Reader r;
  r.encrypted_ = flags & kEncrypted;
  View sealed = archive.subspan(kHeaderBytes);
  if (r.encrypted_) {
    if (!passphrase || passphrase->empty()) return code("archive_passphrase_required");
    // Without this check the subtraction that sizes the body would wrap around.
    if (sealed.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) return invalid("the archive is cut short");
    View salt = archive.subspan(16, kSaltBytes);
    FG_WASM_TRY(key, keyFor(View(reinterpret_cast<const uint8_t*>(passphrase->data()), passphrase->size()), salt));
    uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    nonceFor(salt, nonce);
    r.body_.resize(sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long opened = 0;
    // The authentication tag fails alike for a wrong passphrase and for altered bytes, so the
    // message has to name both.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(r.body_.data(), &opened, nullptr, sealed.data(), sealed.size(), archive.data(),
                                                   kHeaderBytes, nonce, key.data()) != 0)
      return invalid("the passphrase is wrong or the archive is damaged");
  } else {
    r.body_.assign(sealed.begin(), sealed.end());
  }
  const Bytes& b = r.body_;
  if (b.size() < 4) return invalid("the archive is cut short");
  uint64_t count = getLe(b.data(), 4);
  size_t at = 4;
  // Each entry takes at least 10 bytes: a count beyond that is a lie.
  if (count > kMaxEntries || count > (b.size() - at) / 10) return invalid("the entry count does not fit the archive");
  // Throughout the loop `at` never passes the end of the body, so b.size() - at cannot wrap. Each
  // read is preceded by a check against what is left.
  for (uint64_t i = 0; i < count; ++i) {
    if (b.size() - at < 2) return invalid("an entry is cut short");
    size_t plen = size_t(getLe(b.data() + at, 2));
    at += 2;
    if (b.size() - at < plen + 8) return invalid("an entry is cut short");
    std::string path(reinterpret_cast<const char*>(b.data() + at), plen);
    at += plen;
    uint64_t len = getLe(b.data() + at, 8);
    at += 8;
    // Compared with the remainder instead of adding to `at`, since a huge 64-bit length could
    // overflow the sum.
    if (len > b.size() - at) return invalid("an entry is longer than the archive");
    if (!parsePath(path) || r.index_.count(path)) return code("archive_path_invalid_or_duplicate", path);
    // Offsets are kept, not pointers, so the index stays right when the Reader is moved out to the
    // caller.
    r.index_.emplace(std::move(path), std::make_pair(at, size_t(len)));
    at += size_t(len);
  }
  if (at != b.size()) return invalid("bytes follow the last entry");
  return r;
}

Result<Bytes> Reader::read(std::string_view path) const {
  auto it = index_.find(path);
  if (it == index_.end()) return code("archive_entry_unreadable", std::string(path) + " is not in the archive");
  auto [off, len] = it->second;
  return Bytes(body_.begin() + std::ptrdiff_t(off), body_.begin() + std::ptrdiff_t(off + len));
}

// Checks the manifest's shape and returns its original text, not the parsed value. Listed lengths
// and hashes are not compared with the entries here.
Result<std::string> Reader::manifest() const {
  auto it = index_.find(std::string_view("manifest.json"));
  if (it == index_.end()) return code("archive_manifest_missing");
  std::string text(reinterpret_cast<const char*>(body_.data() + it->second.first), it->second.second);
  auto parsed = json::parse(text);
  if (!parsed.ok() || !parsed.value().is_object()) return code("archive_manifest_invalid");
  const Value& m = parsed.value();
  auto version = json::get(m, "formatVersion");
  const Value* entries = json::get(m, "entries");
  const Value* counts = json::get(m, "counts");
  if (!version || json::safeInteger(*version) != 1 || !entries || !entries->is_array() || !counts || !counts->is_object())
    return code("archive_manifest_invalid");
  for (const auto& [name, n] : counts->as_object())
    if (!validCollection(name) || !json::safeInteger(n) || *json::safeInteger(n) < 0) return code("archive_manifest_invalid");
  for (const Value& e : entries->as_array()) {
    const Value* p = json::get(e, "path");
    const Value* len = json::get(e, "byteLength");
    const Value* sha = json::get(e, "sha256");
    // The order matters: each pointer and kind is tested before it is used. The hash must be 64
    // lowercase hex digits.
    bool ok = p && p->is_string() && parsePath(p->as_string()) && len && json::safeInteger(*len) && *json::safeInteger(*len) >= 0 &&
              sha && sha->is_string() && sha->as_string().size() == 64 &&
              std::all_of(sha->as_string().begin(), sha->as_string().end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!ok) return code("archive_manifest_entry_invalid");
  }
  return text;
}

namespace {

// Either mark makes a record deleted: a true `deleted` or a text `deletedAt`. A null `deletedAt`
// leaves it live.
bool live(const Value& r) {
  const Value* d = json::get(r, "deleted");
  const Value* at = json::get(r, "deletedAt");
  return !(d && d->is_bool() && d->as_bool()) && !(at && at->is_string());
}

// A missing collection is a null pointer, not an error, so callers test for it. The pointer
// reaches into `records`, which must outlive it.
Result<const json::Array*> collectionList(const Value& records, std::string_view name) {
  const Value* list = json::get(records, name);
  if (!list) return static_cast<const json::Array*>(nullptr);
  if (!list->is_array()) return code("archive_manifest_invalid", std::string(name) + " is not a list of records");
  return &list->as_array();
}

}  // namespace

Result<Value> contentInventory(const Value& records) {
  if (!records.is_object()) return Err{"archive records: an object of collections expected"};
  FG_WASM_TRY(files, collectionList(records, "files"));
  Value out = Value::array();
  if (!files) return out;
  for (const Value& f : *files) {
    if (!live(f)) continue;
    FG_WASM_TRY(refs, fg::store::files::references(f));
    const Value* id = json::get(f, "id");
    // Each pair holds a slot name and its reference, so a file with two references gives two items
    // with the same fileId.
    for (const Value& pair : refs.as_array()) {
      Value item = Value::object();
      item.set("fileId", *id);
      item.set("slot", pair.as_array()[0]);
      item.set("reference", pair.as_array()[1]);
      out.push(std::move(item));
    }
  }
  return out;
}

// `bodies` maps a file id to its slots and each slot to its content. A file is kept whole or not
// at all: if one of two references has no content, neither payload is taken, the record is left
// out and `excluded` rises by one. Deleted records are dropped without being counted.
Result<Value> contentPlan(const Value& records, const Value& bodies) {
  if (!records.is_object()) return Err{"archive records: an object of collections expected"};
  Value kept = Value::object();
  Value counts = Value::object();
  Value payloads = Value::array();
  int64_t excluded = 0;
  std::map<std::string, bool, std::less<>> seen;
  for (const auto& [name, list] : records.as_object()) {
    if (!validCollection(name) || !list.is_array()) return Err{"archive records: " + name + " is not a list of records"};
    Value out = Value::array();
    for (const Value& r : list.as_array()) {
      if (!live(r)) continue;
      if (name == "files") {
        FG_WASM_TRY(refs, fg::store::files::references(r));
        const Value* id = json::get(r, "id");
        const Value* body = id && id->is_string() ? json::get(bodies, id->as_string()) : nullptr;
        bool complete = true;
        // Payloads wait here until all the file's references are resolved, so an incomplete file
        // leaves nothing behind in the plan.
        Value mine = Value::array();
        for (const Value& pair : refs.as_array()) {
          const std::string& slot = pair.as_array()[0].as_string();
          const Value& ref = pair.as_array()[1];
          const Value* content = body ? json::get(*body, slot) : nullptr;
          if (!content || !content->is_string()) { complete = false; break; }
          Value p = Value::object();
          p.set("payloadId", *json::get(ref, "id"));
          p.set("recordId", *id);
          p.set("mediaType", *json::get(ref, "mediaType"));
          p.set("byteLength", Value(uint64_t(content->as_string().size())));
          p.set("content", *content);
          mine.push(std::move(p));
        }
        if (!complete) { ++excluded; continue; }
        for (Value& p : mine.as_array()) {
          const std::string& pid = json::get(p, "payloadId")->as_string();
          // A payload shared by several files is listed once, under the record that brought it
          // first.
          if (seen.count(pid)) continue;
          seen.emplace(pid, true);
          payloads.push(std::move(p));
        }
      }
      out.push(r);
    }
    // Counts what was kept, so three records with one deleted give 2. It has to be read before the
    // list is moved away below.
    counts.set(name, Value(uint64_t(out.as_array().size())));
    kept.set(name, std::move(out));
  }
  Value plan = Value::object();
  plan.set("records", std::move(kept));
  plan.set("payloads", std::move(payloads));
  plan.set("counts", std::move(counts));
  Value ex = Value::array();
  if (excluded) {
    Value e = Value::object();
    e.set("collection", Value("content"));
    e.set("reason", Value("payload_unavailable"));
    e.set("records", Value(excluded));
    ex.push(std::move(e));
  }
  plan.set("excluded", std::move(ex));
  return plan;
}

// Fields of a record that belong to one device's sync with the service,
// never to the record itself.
constexpr std::string_view kSyncFields[] = {"syncBase", "versionVector", "syncVersion", "remoteVersion", "conflictRegions"};

Result<Value> importedRecord(std::string_view collection, const Value& record, const Value& payloadIdMap) {
  if (!record.is_object()) return Err{"archive record: an object expected"};
  const Value* id = json::get(record, "id");
  if (!id || !id->is_string() || id->as_string().empty()) return Err{"archive record: an id is required"};
  Value out = Value::object();
  for (const auto& [k, v] : record.as_object()) {
    // Fields with a leading underscore are not carried over, and neither are the sync fields.
    if (!k.empty() && k[0] == '_') continue;
    if (std::find(std::begin(kSyncFields), std::end(kSyncFields), k) != std::end(kSyncFields)) continue;
    out.set(k, v);
  }
  if (collection != "files") return out;
  // Points each file reference at its new payload: with {"p1": "p9"} in the map, id p1 becomes p9.
  // Absent and null references are passed over, but one without a mapping fails the whole record.
  for (auto field : fg::store::files::kRefFields) {
    Value* ref = json::findMutable(out, field);
    if (!ref || ref->is_null()) continue;
    const Value* old = json::get(*ref, "id");
    const Value* fresh = old && old->is_string() ? json::get(payloadIdMap, old->as_string()) : nullptr;
    if (!fresh || !fresh->is_string()) return code("archive_required_payload_missing:" + id->as_string());
    ref->set("id", *fresh);
  }
  return out;
}

}  // namespace fg::store::archive

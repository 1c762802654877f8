// The archive family as the glue calls it: the content steps, the paths,
// and the reader and writer objects, held here by handle until the script
// side frees them.
#include <map>
#include <memory>

#include "archive.hpp"
#include "export_helpers.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace ar = fg::store::archive;
namespace json = fg::json;

namespace {

// Owns one family of objects by number. Each sits behind its own unique_ptr, so a pointer from
// find stays good while other handles are added or dropped, and ends only when its own is dropped.
// Numbers count up from 1 and are not given out again, so a freed handle cannot reach a later
// object.
template <class T>
struct Handles {
  std::map<int64_t, std::unique_ptr<T>> live;
  int64_t next = 1;
  int64_t add(T&& v) {
    int64_t h = next++;
    live.emplace(h, std::make_unique<T>(std::move(v)));
    return h;
  }
  // The handle arrives as JSON text, such as "3". Text that does not parse, a value that is not a
  // safe integer and a number no longer in the map all give nullptr, which the callers answer with
  // kFreed.
  T* find(Arg a) {
    auto n = json::parse(a.text());
    if (!n.ok()) return nullptr;
    auto h = json::safeInteger(n.value());
    if (!h) return nullptr;
    auto it = live.find(*h);
    return it == live.end() ? nullptr : it->second.get();
  }
  // A handle that is malformed or already gone is ignored, so a second free changes nothing.
  void drop(Arg a) {
    auto n = json::parse(a.text());
    if (!n.ok()) return;
    if (auto h = json::safeInteger(n.value())) live.erase(*h);
  }
};

// Readers and writers are counted apart, so handle 1 can name one of each; a number has meaning
// only together with the calls of its own family.
Handles<ar::Reader>& readers() {
  static Handles<ar::Reader> h;
  return h;
}
Handles<ar::Writer>& writers() {
  static Handles<ar::Writer> h;
  return h;
}

// A passphrase of zero length counts as none, the same as one that was not passed.
std::optional<std::string_view> optPassphrase(Arg a) {
  if (!a.present() || a.len == 0) return std::nullopt;
  return a.text();
}

constexpr std::string_view kFreed = "archive object is already freed";

}  // namespace

FG_EXPORT("v2ArchiveContentInventory") Ref v2ArchiveContentInventory(IN(records)) {
  JSON_ARG(r, records, "archive records");
  return jsonOut(ar::contentInventory(r));
}

FG_EXPORT("v2ArchiveContentPlan") Ref v2ArchiveContentPlan(IN(records), IN(bodies)) {
  JSON_ARG(r, records, "archive records");
  JSON_ARG(b, bodies, "archive bodies");
  return jsonOut(ar::contentPlan(r, b));
}

FG_EXPORT("v2ArchiveImportedRecord") Ref v2ArchiveImportedRecord(IN(collection), IN(record), IN(idMap)) {
  JSON_ARG(r, record, "archive record");
  JSON_ARG(m, idMap, "payload id map");
  return jsonOut(ar::importedRecord(ARG(collection).text(), r, m));
}

FG_EXPORT("v2ArchiveMediaPath") Ref v2ArchiveMediaPath(IN(recordId), IN(mediaType)) {
  return fg::wasm::textRef(ar::mediaPath(ARG(recordId).text(), ARG(mediaType).text()));
}

FG_EXPORT("v2ArchivePayloadPath") Ref v2ArchivePayloadPath(IN(payloadId)) {
  return fg::wasm::textRef(ar::payloadPath(ARG(payloadId).text()));
}

// Given as a JSON number: 256 shifted left by 20 is 268435456 bytes.
FG_EXPORT("v2ArchiveMemoryLimit") Ref v2ArchiveMemoryLimit() {
  return fg::wasm::jsonRef(std::to_string(ar::kMemoryLimit));
}

// A handle is taken only once the archive has opened; a failed open leaves nothing to free.
FG_EXPORT("archiveReaderNew") Ref archiveReaderNew(IN(bytes), IN(passphrase)) {
  auto r = ar::Reader::open(ARG(bytes).bytes(), optPassphrase(ARG(passphrase)));
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return fg::wasm::jsonRef(std::to_string(readers().add(std::move(r.value()))));
}

FG_EXPORT("archiveReaderManifest") Ref archiveReaderManifest(IN(handle)) {
  auto* r = readers().find(ARG(handle));
  if (!r) return fg::wasm::errorRef(kFreed);
  return textOut(r->manifest());
}

FG_EXPORT("archiveReaderRead") Ref archiveReaderRead(IN(handle), IN(path)) {
  auto* r = readers().find(ARG(handle));
  if (!r) return fg::wasm::errorRef(kFreed);
  return bytesOut(r->read(ARG(path).text()));
}

FG_EXPORT("archiveReaderFree") Ref archiveReaderFree(IN(handle)) {
  readers().drop(ARG(handle));
  return fg::wasm::kUndefined;
}

FG_EXPORT("archiveWriterNew") Ref archiveWriterNew(IN(passphrase), IN(random)) {
  auto w = ar::Writer::create(optPassphrase(ARG(passphrase)), ARG(random).bytes());
  if (!w.ok()) return fg::wasm::errorRef(w.error());
  return fg::wasm::jsonRef(std::to_string(writers().add(std::move(w.value()))));
}

FG_EXPORT("archiveWriterPut") Ref archiveWriterPut(IN(handle), IN(path), IN(bytes)) {
  auto* w = writers().find(ARG(handle));
  if (!w) return fg::wasm::errorRef(kFreed);
  return jsonOut(w->put(ARG(path).text(), ARG(bytes).bytes()));
}

// Finishing leaves the writer in the table, so its memory is held until archiveWriterFree is
// called.
FG_EXPORT("archiveWriterFinish") Ref archiveWriterFinish(IN(handle)) {
  auto* w = writers().find(ARG(handle));
  if (!w) return fg::wasm::errorRef(kFreed);
  return bytesOut(w->finish());
}

FG_EXPORT("archiveWriterFree") Ref archiveWriterFree(IN(handle)) {
  writers().drop(ARG(handle));
  return fg::wasm::kUndefined;
}

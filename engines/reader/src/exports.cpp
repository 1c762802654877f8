// The reader engine's boundary: documents by handle (the glue's
// ReaderDocument class), answers as JSON text.
#include <map>
#include <memory>

#include "reader_document.hpp"
#include "sign.hpp"

// An argument crosses the boundary as a pointer and a length. IN(format) declares format_p and
// format_l, and ARG(format) joins them again, so both macros must be given the same name.
#define IN(n) const uint8_t *n##_p, int32_t n##_l
#define ARG(n) (fg::wasm::Arg{n##_p, n##_l})

using fg::wasm::Ref;
using namespace fg::reader;

namespace {

constexpr std::string_view kFreed = "Reader document has been disposed";

// Owns every open document. Handles count up from 1, so 0 is not handed out at the start, and
// erasing an entry destroys its document.
struct Documents {
  std::map<uint32_t, std::unique_ptr<ReaderDocument>> live;
  uint32_t next = 1;
};
Documents& documents() {
  static Documents d;
  return d;
}

// Reads the handle as decimal digits and gives null for other characters or an unknown number.
// Empty text reads as 0, which finds nothing.
ReaderDocument* find(fg::wasm::Arg handle) {
  auto t = handle.text();
  uint32_t h = 0;
  for (char c : t) {
    // With h at most 100,000,000 before each step, the largest result is 1,000,000,009, which
    // still fits 32 bits.
    if (c < '0' || c > '9' || h > 100000000) return nullptr;
    h = h * 10 + uint32_t(c - '0');
  }
  auto it = documents().live.find(h);
  return it == documents().live.end() ? nullptr : it->second.get();
}

// A missing or empty request counts as an empty object, so callers may leave options out. Other
// JSON values, such as a list, are refused.
Result<Value> jsonArg(fg::wasm::Arg a) {
  if (!a.present() || a.text().empty()) return Value::object();
  auto v = fg::json::parse(a.text());
  if (!v.ok()) return Err{"Reader request: " + v.error()};
  if (!v.value().is_object()) return Err{"Reader request must be an object"};
  return std::move(v.value());
}

Ref jsonOut(Result<Value>&& r) {
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return fg::wasm::textRef(fg::json::stringify(r.value()));
}

}  // namespace

FG_EXPORT("fg_init") int32_t fg_init() { return 1; }

// The document is stored only once it has opened, so a failed open uses up no handle.
FG_EXPORT("readerDocumentNew") Ref readerDocumentNew(IN(format), IN(bytes)) {
  auto d = ReaderDocument::open(ARG(format).text(), ARG(bytes).bytes());
  if (!d.ok()) return fg::wasm::errorRef(d.error());
  uint32_t h = documents().next++;
  documents().live.emplace(h, std::move(d.value()));
  return fg::wasm::jsonRef(std::to_string(h));
}

FG_EXPORT("readerDocumentMetadata") Ref readerDocumentMetadata(IN(handle)) {
  auto* d = find(ARG(handle));
  if (!d) return fg::wasm::errorRef(kFreed);
  return fg::wasm::textRef(fg::json::stringify(d->metadata()));
}

FG_EXPORT("readerDocumentRead") Ref readerDocumentRead(IN(handle), IN(request)) {
  auto* d = find(ARG(handle));
  if (!d) return fg::wasm::errorRef(kFreed);
  auto r = jsonArg(ARG(request));
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return jsonOut(d->read(r.value()));
}

FG_EXPORT("readerDocumentSearch") Ref readerDocumentSearch(IN(handle), IN(request)) {
  auto* d = find(ARG(handle));
  if (!d) return fg::wasm::errorRef(kFreed);
  auto r = jsonArg(ARG(request));
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return jsonOut(d->search(r.value()));
}

FG_EXPORT("readerDocumentFree") Ref readerDocumentFree(IN(handle)) {
  auto t = ARG(handle).text();
  uint32_t h = 0;
  for (char c : t) h = h * 10 + uint32_t(c - '0');
  documents().live.erase(h);
  return fg::wasm::kUndefined;
}

FG_EXPORT("flattenSignedPdf") Ref flattenSignedPdf(IN(original), IN(request)) {
  auto r = jsonArg(ARG(request));
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  // The full qualification picks the engine's function over this export of the same name.
  auto out = fg::reader::flattenSignedPdf(ARG(original).bytes(), r.value());
  if (!out.ok()) return fg::wasm::errorRef(out.error());
  return fg::wasm::bytesRef(out.value());
}

FG_EXPORT("readSignedPdfAttestation") Ref readSignedPdfAttestation(IN(pdf)) {
  auto r = fg::reader::readSignedPdfAttestation(ARG(pdf).bytes());
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  // A PDF without an attestation answers null, which keeps it apart from a PDF that could not be
  // read.
  if (!r.value()) return fg::wasm::kNull;
  return fg::wasm::textRef(fg::json::stringify(*r.value()));
}

// The text merges as the glue calls them: (local, base, remote) texts in;
// the merged text with conflict markers, or the regions as JSON text.
#include "boundary.hpp"
#include "text.hpp"
#include "values.hpp"
#include "vectors.hpp"
#include "yjs/update.hpp"

// A text or byte argument arrives as a pointer and a length. IN declares the pair and TEXT reads
// it back by the same name, so the two must be given the same n.
#define IN(n) const uint8_t *n##_p, int32_t n##_l
#define TEXT(n) (fg::wasm::Arg{n##_p, n##_l}.text())

using fg::wasm::Ref;
using namespace fg::merge;

namespace {

// The text exports differ only in the form of the answer, chosen by calling markers or regions,
// and in the grain they pass.
Ref markers(std::string_view l, std::string_view o, std::string_view r, Grain g) {
  return fg::wasm::textRef(mergeWithMarkers(l, o, r, g));
}
Ref regions(std::string_view l, std::string_view o, std::string_view r, Grain g) {
  return fg::wasm::textRef(regionsJson(mergeRegions(l, o, r, g)));
}

}  // namespace

FG_EXPORT("mergeText") Ref mergeText(IN(local), IN(base), IN(remote)) {
  return markers(TEXT(local), TEXT(base), TEXT(remote), Grain::Lines);
}
FG_EXPORT("mergeTextStructured") Ref mergeTextStructured(IN(local), IN(base), IN(remote)) {
  return regions(TEXT(local), TEXT(base), TEXT(remote), Grain::Lines);
}
FG_EXPORT("mergeTextContent") Ref mergeTextContent(IN(local), IN(base), IN(remote)) {
  return markers(TEXT(local), TEXT(base), TEXT(remote), Grain::Words);
}
FG_EXPORT("mergeTextContentStructured") Ref mergeTextContentStructured(IN(local), IN(base), IN(remote)) {
  return regions(TEXT(local), TEXT(base), TEXT(remote), Grain::Words);
}

// Yjs updates, each as a variable-length count of bytes and the bytes
// (module.ts frames them); the merged update as bytes.
FG_EXPORT("mergeYjsStates") Ref mergeYjsStates(IN(framed)) {
  const fg::wasm::View all = fg::wasm::Arg{framed_p, framed_l}.bytes();
  std::vector<std::span<const uint8_t>> updates;
  size_t at = 0;
  while (at < all.size()) {
    uint64_t n = 0;
    int shift = 0;
    // Starts with the continuation bit set so that the loop reads at least one byte.
    uint8_t c = 0x80;
    // At most five bytes are read for one count, since shift reaches 35 after the fifth.
    while (at < all.size() && (c & 0x80) && shift < 35) {
      c = all[at++];
      // Seven bits a byte, lowest first: the bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300.
      n |= uint64_t(c & 0x7f) << shift;
      shift += 7;
    }
    // A continuation bit still set means that the count was cut off or is longer than five bytes.
    // n is compared while it is still 64 bits wide, so the later casts to size_t lose nothing.
    if ((c & 0x80) || n > all.size() - at) return fg::wasm::errorRef("mergeYjsStates: the updates are not framed");
    // The spans point into the argument's bytes, which therefore have to stay in place until
    // mergeUpdates has run. A count of 0 adds an empty update.
    updates.push_back(all.subspan(at, size_t(n)));
    at += size_t(n);
  }
  auto merged = yjs::mergeUpdates(updates);
  if (!merged.ok()) return fg::wasm::errorRef(merged.error());
  return fg::wasm::bytesRef(merged.value());
}

// The value merges and version vectors: JSON texts in (an absent or empty
// one reads as null), JSON text out.
namespace {

fg::wasm::Result<fg::json::Value> jsonArg(std::string_view text, std::string_view what) {
  if (text.empty()) return fg::json::Value();
  auto v = fg::json::parse(text);
  // The caller's label goes in front of the parser's message, so that the error tells which
  // operation, and for threeWay which side, it came from.
  if (!v.ok()) return fg::wasm::Err{std::string(what) + ": " + v.error()};
  return std::move(v.value());
}
Ref jsonOut(fg::wasm::Result<fg::json::Value>&& r) {
  return fg::wasm::answer(std::move(r), [](fg::json::Value& v) { return fg::wasm::textRef(fg::json::stringify(v)); });
}

// The macro holds a return, so it fits only functions that answer a Ref, and it is several
// statements, so it cannot be the body of an if without braces. var refers into the local var##_j
// and lives as long as that does.
#define JSON_IN(var, arg, what)                \
  auto var##_j = jsonArg(TEXT(arg), what);     \
  if (!var##_j.ok()) return fg::wasm::errorRef(var##_j.error()); \
  const fg::json::Value& var = var##_j.value()

// Parses all three texts before f sees any of them; of several bad ones the first in the order
// local, base, remote is reported. f gets plain values and must return a Result, whose error
// jsonOut passes on.
template <class F>
Ref threeWay(std::string_view l, std::string_view o, std::string_view r, std::string_view op, F&& f) {
  const std::string name(op);
  auto lv = jsonArg(l, name + ": local"), ov = jsonArg(o, name + ": base"), rv = jsonArg(r, name + ": remote");
  for (auto* v : {&lv, &ov, &rv})
    if (!v->ok()) return fg::wasm::errorRef(v->error());
  return jsonOut(f(lv.value(), ov.value(), rv.value()));
}

}  // namespace

FG_EXPORT("mergeFieldLevel") Ref mergeFieldLevel(IN(local), IN(base), IN(remote)) {
  return threeWay(TEXT(local), TEXT(base), TEXT(remote), "mergeFieldLevel", mergeFields);
}
FG_EXPORT("mergeDocsStructured") Ref mergeDocsStructured(IN(local), IN(base), IN(remote)) {
  // With false, blocks that conflict are reported as they are; the content variant below passes
  // true to have them merged inside first.
  return threeWay(TEXT(local), TEXT(base), TEXT(remote), "mergeDocsStructured",
                  [](const auto& l, const auto& o, const auto& r) { return mergeDocs(l, o, r, false); });
}
FG_EXPORT("mergeDocsContentStructured") Ref mergeDocsContentStructured(IN(local), IN(base), IN(remote)) {
  return threeWay(TEXT(local), TEXT(base), TEXT(remote), "mergeDocsContentStructured",
                  [](const auto& l, const auto& o, const auto& r) { return mergeDocs(l, o, r, true); });
}
FG_EXPORT("mergeConversationContent") Ref mergeConversationContent(IN(local), IN(base), IN(remote)) {
  return threeWay(TEXT(local), TEXT(base), TEXT(remote), "mergeConversationContent", mergeConversation);
}
FG_EXPORT("mergeStoreContent") Ref mergeStoreContent(IN(local), IN(base), IN(remote)) {
  return threeWay(TEXT(local), TEXT(base), TEXT(remote), "mergeStoreContent", mergeStore);
}

FG_EXPORT("entityVector") Ref entityVectorOp(IN(fieldVersions)) {
  JSON_IN(fv, fieldVersions, "entityVector");
  return jsonOut(entityVector(fv));
}
FG_EXPORT("bumpEntityVector") Ref bumpEntityVectorOp(IN(vector), IN(device)) {
  JSON_IN(v, vector, "bumpEntityVector");
  // The device is passed on as plain text and is not parsed as JSON, so it comes without quotes.
  return jsonOut(bumpEntityVector(v, TEXT(device)));
}
FG_EXPORT("bumpFieldVersions") Ref bumpFieldVersionsOp(IN(fieldVersions), IN(fields), IN(device)) {
  JSON_IN(fv, fieldVersions, "bumpFieldVersions");
  // Both arguments carry the same label, so an error names the operation but not which of the two
  // failed to parse.
  JSON_IN(names, fields, "bumpFieldVersions");
  return jsonOut(bumpFieldVersions(fv, names, TEXT(device)));
}
FG_EXPORT("bumpAllFields") Ref bumpAllFieldsOp(IN(record), IN(fieldVersions), IN(device)) {
  JSON_IN(rec, record, "bumpAllFields");
  JSON_IN(fv, fieldVersions, "bumpAllFields");
  return jsonOut(bumpAllFields(rec, fv, TEXT(device)));
}
FG_EXPORT("vectorStrictlyDominates") Ref vectorStrictlyDominates(IN(a), IN(b)) {
  JSON_IN(va, a, "vectorStrictlyDominates");
  JSON_IN(vb, b, "vectorStrictlyDominates");
  auto r = strictlyDominates(va, vb);
  // Answers a boolean Ref, not JSON text as the other vector operations do.
  return r.ok() ? fg::wasm::boolRef(r.value()) : fg::wasm::errorRef(r.error());
}

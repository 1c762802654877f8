// The text merges as the glue calls them: (local, base, remote) texts in;
// the merged text with conflict markers, or the regions as JSON text.
#include "boundary.hpp"
#include "text.hpp"
#include "yjs/update.hpp"

#define IN(n) const uint8_t *n##_p, int32_t n##_l
#define TEXT(n) (fg::wasm::Arg{n##_p, n##_l}.text())

using fg::wasm::Ref;
using namespace fg::merge;

namespace {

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
    uint8_t c = 0x80;
    while (at < all.size() && (c & 0x80) && shift < 35) {
      c = all[at++];
      n |= uint64_t(c & 0x7f) << shift;
      shift += 7;
    }
    if ((c & 0x80) || n > all.size() - at) return fg::wasm::errorRef("mergeYjsStates: the updates are not framed");
    updates.push_back(all.subspan(at, size_t(n)));
    at += size_t(n);
  }
  auto merged = yjs::mergeUpdates(updates);
  if (!merged.ok()) return fg::wasm::errorRef(merged.error());
  return fg::wasm::bytesRef(merged.value());
}

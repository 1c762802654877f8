// The text merges as the glue calls them: (local, base, remote) texts in;
// the merged text with conflict markers, or the regions as JSON text.
#include "boundary.hpp"
#include "text.hpp"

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

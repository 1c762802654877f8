// Deck and canvas operations as the glue calls them.
#include "export_helpers.hpp"
#include "decks/decks.hpp"

using namespace fg::render;
using namespace fg::render::exports;
namespace dk = fg::render::decks;

FG_EXPORT("deckToText") Ref deckToText(IN(deck)) {
  JSON_ARG(d, deck, "deck");
  return textOut(dk::deckToText(d));
}

FG_EXPORT("canvasSearchText") Ref canvasSearchText(IN(canvas)) {
  JSON_ARG(c, canvas, "canvas");
  return textOut(dk::canvasSearchText(c));
}

FG_EXPORT("slideFreeRect") Ref slideFreeRect(IN(slide), IN(boxes), double width, double height, double gap) {
  JSON_ARG(s, slide, "slide");
  JSON_ARG(b, boxes, "boxes");
  auto r = dk::freeRect(s, b, width, height, gap);
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  // Success can still mean that no place was found. That case is answered with a default Value
  // instead of an error, so a caller must test for it before it reads x or width.
  if (!r.value()) return jsonTextOut(Value());
  Value v = Value::object();
  // The four numbers are passed on as freeRect gave them, without rounding.
  v.set("x", r.value()->x);
  v.set("y", r.value()->y);
  v.set("width", r.value()->width);
  v.set("height", r.value()->height);
  return jsonTextOut(v);
}

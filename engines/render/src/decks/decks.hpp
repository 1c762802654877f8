// Decks and canvases as text, and room on a slide.
#pragma once

#include <optional>
#include <string>

#include "base.hpp"

namespace fg::render::decks {

// A deck's words, slide by slide (a blank line between slides): its text
// boxes and the labels of its diagrams. Speaker notes stay out: the text
// stands for what the audience sees.
Result<std::string> deckToText(const Value& deck);

// The text of a canvas's text elements, page by page.
Result<std::string> canvasSearchText(const Value& canvas);

struct Rect {
  double x, y, width, height;
};

// The first place, top to bottom and then left to right, where a box of
// the size wanted fits on the slide inside its padding, `gap` away from
// every box already there; nothing when there is no room.
Result<std::optional<Rect>> freeRect(const Value& slide, const Value& boxes, double width, double height, double gap);

}  // namespace fg::render::decks

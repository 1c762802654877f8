// A Mermaid flowchart drawn onto a canvas as the canvas's own elements, so
// it can be edited there like anything drawn by hand.
#pragma once

#include "base.hpp"
#include "diagrams/flowchart.hpp"

namespace fg::render::diagrams {

// The canvas with the diagram added on one page and layer: per node a
// shape and its centred label (grouped, so they move together), per edge an
// arrow (or a line when the edge has no head) bound to the shapes at its
// ends, and a label at the middle of each labelled edge. `diagram` is the
// Mermaid source or {source}; `place` {pageId, layerId, x, y}, each
// optional (the first page, its first unlocked layer, below what the page
// already holds); `options` {stroke, fill, text, sloppiness}. A source the
// reader cannot take fails as the Mermaid operations do, with `failure`
// set; other failures leave it untouched.
// A shape as the canvas draws it, for placing the arrows bound to it.
struct CanvasShape {
  std::string_view kind = "rectangle";  // rectangle, ellipse, diamond; others meet at their box
  std::string_view corners = "sharp";   // sharp, rounded, pill
  double x = 0, y = 0, w = 0, h = 0;
};
std::pair<double, double> outlinePoint(const CanvasShape& s, double tx, double ty, double gap);
double bindGap(double shapeStroke, double arrowStroke);

Result<Value> canvasDiagram(const Value& canvas, const Value& diagram, const Value& place, const Value& options, Diagnostic& failure);

}  // namespace fg::render::diagrams

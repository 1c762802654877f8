// Mermaid flowcharts: the source read into nodes and edges, laid out in
// layers and drawn as SVG. A source the reader cannot take fails with the
// line, a message and a hint.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base.hpp"

namespace fg::render::diagrams {

enum class Shape {
  Rect, Round, Stadium, Circle, Diamond, Subroutine, Asymmetric, Hexagon,
  Cylinder, LeanRight, LeanLeft, Trapezoid, InvTrapezoid, DoubleCircle,
};
enum class Stroke { Solid, Dotted, Thick, Invisible };
// How an edge ends: with no mark, an arrowhead, a circle or a cross.
enum class Head { None, Point, Circle, Cross };

struct Node {
  std::string id;
  std::string label;
  Shape shape = Shape::Rect;
};

struct Edge {
  std::string from, to, label;
  Stroke stroke = Stroke::Solid;
  Head head = Head::Point;
  // The same mark at the start too (A <--> B).
  bool both = false;
};

struct Flowchart {
  std::string direction = "TB";
  std::vector<Node> nodes;
  std::vector<Edge> edges;
};

struct Diagnostic {
  int line = 0;
  std::string message;
  std::string hint;
};

// The failure as the page reads it: {code, message, diagnostics}.
std::string failureText(const Diagnostic& d);

Result<Flowchart> parseFlowchart(std::string_view source, Diagnostic& failure);
Value flowchartValue(const Flowchart& f);

// Where the layered layout puts each node (centres and sizes, in the
// nodes' order) and the size of the whole drawing.
struct Layout {
  std::vector<double> cx, cy, w, h;
  double width = 0, height = 0;
};
Layout layoutFlowchart(const Flowchart& f);
// Where the segment from node v's centre towards (tx, ty) leaves its shape.
std::pair<double, double> edgeEnd(const Flowchart& f, const Layout& lay, size_t v, double tx, double ty);

struct SvgColours {
  std::string fill = "#eef2ff", stroke = "#4c5b9a", text = "#1f2328", line = "#5a6270";
};
std::string flowchartSvg(const Flowchart& f, const SvgColours& colours);

}  // namespace fg::render::diagrams

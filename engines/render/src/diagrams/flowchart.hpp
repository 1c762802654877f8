// Mermaid flowcharts: the source read into nodes and edges, laid out in
// layers and drawn as SVG. A source the reader cannot take fails with the
// line, a message and a hint.
#pragma once

#include <string>
#include <vector>

#include "base.hpp"

namespace fg::render::diagrams {

enum class Shape { Rect, Round, Stadium, Circle, Diamond, Subroutine, Asymmetric, Hexagon };
enum class Stroke { Solid, Dotted, Thick };

struct Node {
  std::string id;
  std::string label;
  Shape shape = Shape::Rect;
};

struct Edge {
  std::string from, to, label;
  Stroke stroke = Stroke::Solid;
  bool arrow = true;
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

struct SvgColours {
  std::string fill = "#eef2ff", stroke = "#4c5b9a", text = "#1f2328", line = "#5a6270";
};
std::string flowchartSvg(const Flowchart& f, const SvgColours& colours);

}  // namespace fg::render::diagrams

// Flowcharts, deck text and room on a slide, natively.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "decks/decks.hpp"
#include "diagrams/canvas.hpp"
#include "diagrams/flowchart.hpp"

namespace {

namespace dg = fg::render::diagrams;
namespace dk = fg::render::decks;

// Diagram source is parsed into a flowchart, then drawn either as SVG or as elements added to a
// canvas, and the results are checked for structure and geometry. Parsing reports trouble twice,
// in the Diagnostic passed in and as JSON in the result's error. The canvas tests look elements up
// by id to follow an edge's bindings to its two shapes and measure where it stops. The deck tests
// cover the text taken from slides and canvases and the search for free room on a slide. A literal
// that is not valid JSON fails the test here and gives a null value.
fg::json::Value parsed(std::string_view text) {
  auto v = fg::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : fg::json::Value();
}

// Edges in the order they were read, as "A>B:yes A>C:no ". The space after the last one stays, so
// the expected strings end with a space too.
std::string edges(const dg::Flowchart& f) {
  std::string s;
  for (const auto& e : f.edges) s += e.from + ">" + e.to + (e.label.empty() ? "" : ":" + e.label) + " ";
  return s;
}

// TD reads as TB, and A & B --> C gives one edge from A and one from B. The edge strings hold ends
// and labels but not line styles, so the dotted, thick and two-way forms are checked here just for
// being read.
TEST(Flowchart, Reads) {
  struct Case {
    const char* source;
    const char* direction;
    const char* edges;
    // A node without a shape takes its id as its label, as A does. The semicolon in "Start; here"
    // is inside quotes and so does not end the statement.
    const char* firstLabel;
  } cases[] = {
      {"flowchart LR\n  A[Idea] --> B[Plan] --> C[Build] --> D[Share]", "LR", "A>B B>C C>D ", "Idea"},
      {"graph TD\nA-->|yes|B\nA -- no --> C", "TB", "A>B:yes A>C:no ", "A"},
      {"flowchart TB\n%% a comment\nA & B --> C; C -.-> D\nclassDef x fill:#f00\nD ==> A", "TB", "A>C B>C C>D D>A ", "A"},
      {"flowchart RL\n  s((\"Start; here\")) --- t{Choose}", "RL", "s>t ", "Start; here"},
      {"graph LR\nsubgraph One\nA --> B\nend", "LR", "A>B ", "A"},
      {"flowchart LR;A <--> B\nB --o C\nmy-node -. soft .-> A:::hot\nA == big ==> D[(Store)]", "LR", "A>B B>C my-node>A:soft A>D:big ", "A"},
  };
  for (const auto& c : cases) {
    dg::Diagnostic d;
    auto f = dg::parseFlowchart(c.source, d);
    ASSERT_TRUE(f.ok()) << c.source << ": " << d.message;
    EXPECT_EQ(f.value().direction, c.direction) << c.source;
    EXPECT_EQ(edges(f.value()), c.edges) << c.source;
    EXPECT_EQ(f.value().nodes.front().label, c.firstLabel) << c.source;
  }
}

TEST(Flowchart, Refuses) {
  struct Case {
    const char* source;
    int line;
    const char* message;
  } cases[] = {
      {"", 0, "The diagram is empty"},
      {"  \n%% only a comment\n", 0, "The diagram is empty"},
      {"sequenceDiagram\nA->>B: hi", 1, "Unknown diagram type “sequenceDiagram”"},
      {"flowchart XY", 1, "Unknown direction “XY”"},
      {"flowchart LR\nA --> B\nA[Open", 3, "The shape of A is not closed"},
      {"flowchart LR\nA -->", 2, "An edge needs a node after it"},
      {"flowchart LR\nA --> B ??", 2, "Unexpected text “??”"},
      {"flowchart LR\nA -->|yes B", 2, "An edge label is not closed"},
      {"flowchart LR\nA --> B\nend", 3, "“end” closes no subgraph"},
      {"flowchart LR\nsubgraph X\nA --> B", 2, "This subgraph is not closed"},
      {"flowchart LR\nA[\"\"] --> B", 2, "The label of A is empty"},
      {"flowchart LR\nA <--- B", 2, "A two-way edge needs the same mark at both ends"},
  };
  for (const auto& c : cases) {
    dg::Diagnostic d;
    auto f = dg::parseFlowchart(c.source, d);
    ASSERT_FALSE(f.ok()) << c.source;
    EXPECT_EQ(d.line, c.line) << c.source;
    EXPECT_EQ(d.message, c.message) << c.source;
    // The error text is itself JSON and has to name the same line as the Diagnostic, since a
    // caller may have just one of the two.
    auto failure = parsed(f.error());
    EXPECT_EQ(failure.find("code")->as_string(), "diagram_parse_failed");
    EXPECT_EQ(failure.find("diagnostics")->as_array()[0].find("line")->as_int(), c.line);
  }
}

TEST(Flowchart, DrawsEscapedLabelsInLayers) {
  dg::Diagnostic d;
  auto f = dg::parseFlowchart("flowchart LR\nA[\"<b>&\"] --> B --> C\nA --> C\nC --> A", d);
  ASSERT_TRUE(f.ok());
  std::string svg = dg::flowchartSvg(f.value(), {});
  EXPECT_NE(svg.find("&lt;b&gt;&amp;"), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  // The cycle back to A does not stop the layering: three nodes, four edges.
  size_t nodes = 0, paths = 0;
  // The i++ steps past the start of the last match; without it find would return the same place
  // forever.
  for (size_t i = 0; (i = svg.find("class=\"fg-node\"", i)) != std::string::npos; i++) nodes++;
  for (size_t i = 0; (i = svg.find("class=\"fg-edge\"", i)) != std::string::npos; i++) paths++;
  EXPECT_EQ(nodes, 3u);
  EXPECT_EQ(paths, 4u);
}

TEST(Decks, TextOfSlidesAndCanvases) {
  auto deck = parsed(R"({"slides":[{"elements":[{"kind":"text","text":"Roadmap"},{"kind":"diagram","source":"flowchart LR\nA[Idea] --> B[Plan]"}],"notes":"secret"},
    {"elements":[{"kind":"image","src":"fg-local://x"}]},{"elements":[{"kind":"text","text":"Thanks"}]}]})");
  // Slides are joined by a blank line and a diagram gives its node labels. The image slide has no
  // text but keeps its place, hence four line breaks before Thanks. Notes stay out.
  EXPECT_EQ(dk::deckToText(deck).value(), "Roadmap\nIdea\nPlan\n\n\n\nThanks");
  auto canvas = parsed(R"({"pages":[{"id":"p2"},{"id":"p1"}],"elements":[{"kind":"text","pageId":"p1","text":"one"},{"kind":"pen","pageId":"p1"},{"kind":"text","pageId":"p2","text":"two"}]})");
  // Text follows the order of the pages, not of the elements: p2 is listed first, so "two" comes
  // before "one".
  EXPECT_EQ(dk::canvasSearchText(canvas).value(), "two\none");
  EXPECT_FALSE(dk::deckToText(parsed("{}")).ok());
}

// With a padding of 40 the usable area runs from 40 to 960 across and from 40 to 560 down. A box
// ending at x = 440 plus the gap of 20 gives 460. A box over the full width ending at y = 140
// pushes the place down to 160, and one ending at 540 leaves too little height for 200.
TEST(Decks, FreeRect) {
  auto slide = parsed(R"({"width":1000,"height":600,"padding":40})");
  struct Case {
    const char* boxes;
    double w, h;
    bool found;
    double x, y;
  } cases[] = {
      {"[]", 300, 200, true, 40, 40},
      {R"([{"x":40,"y":40,"width":400,"height":100}])", 300, 200, true, 460, 40},
      {R"([{"x":40,"y":40,"width":920,"height":100}])", 300, 200, true, 40, 160},
      {R"([{"x":40,"y":40,"width":920,"height":500}])", 300, 200, false, 0, 0},
      {"[]", 2000, 100, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = dk::freeRect(slide, parsed(c.boxes), c.w, c.h, 20);
    // Finding no room is a success with an empty optional; a width of 0 is an error, as the last
    // check shows.
    ASSERT_TRUE(r.ok()) << c.boxes;
    ASSERT_EQ(r.value().has_value(), c.found) << c.boxes;
    if (c.found) {
      EXPECT_EQ(r.value()->x, c.x) << c.boxes;
      EXPECT_EQ(r.value()->y, c.y) << c.boxes;
    }
  }
  EXPECT_FALSE(dk::freeRect(slide, parsed("[]"), 0, 10, 0).ok());
}

// A canvas with a locked first layer, a shape at the top of its first page
// and one element already named as the diagram's first shape would be.
constexpr const char* kCanvas = R"({"version":1,"pages":[{"id":"p1","name":"Page 1"},{"id":"p2","name":"Page 2"}],
  "layers":[{"id":"l1","name":"Layer 1","hidden":false,"locked":true},{"id":"l2","name":"Layer 2","hidden":false,"locked":false}],
  "elements":[{"id":"diagram-node-1","kind":"rectangle","x":10,"y":0,"w":100,"h":50,"pageId":"p1","layerId":"l2"},
    {"id":"ink","kind":"pen","x":5,"y":5,"w":0,"h":0,"path":"0,0 20,95","pageId":"p1","layerId":"l2"}]})";

TEST(CanvasDiagram, DrawsNodesAndBoundEdgesBelowThePage) {
  dg::Diagnostic d;
  auto r = dg::canvasDiagram(parsed(kCanvas), parsed(R"({"source":"flowchart LR\nA[Idea] --> B((Plan))\nB -.->|later| C{Ship?}\nC --- A"})"),
                             fg::json::Value(), parsed(R"({"fill":"#eef2ff","sloppiness":1})"), d);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& els = r.value().find("elements")->as_array();
  // The two elements already there, three edges, a shape and a label for each of three nodes, and
  // one edge label: 12 in all.
  ASSERT_EQ(els.size(), 2u + 3 + 3 * 2 + 1);
  std::string kinds;
  std::map<std::string, const fg::json::Value*> byId;
  for (const auto& el : els) {
    byId[el.find("id")->as_string()] = &el;
    // The map grows by one for each new id, so its size must equal this element's index plus one.
    // A repeated id would leave it short.
    EXPECT_EQ(byId.size(), size_t(&el - &els[0] + 1)) << "ids are unique";
  }
  for (size_t i = 2; i < els.size(); i++) {
    const auto& el = els[i];
    kinds += el.find("kind")->as_string() + " ";
    EXPECT_EQ(el.find("pageId")->as_string(), "p1");
    EXPECT_EQ(el.find("layerId")->as_string(), "l2") << "the first unlocked layer";
    // Below the ink, which reaches y = 100.
    EXPECT_GE(el.find("y")->as_double() + std::min(0.0, el.find("h")->as_double()), 148.0);
    EXPECT_EQ(el.find("style")->find("sloppiness")->as_int(), 1);
    EXPECT_GT(el.find("seed")->as_int(), 0);
  }
  // Edges come before the shapes and so lie beneath them; each shape is followed by its label, and
  // the edge label comes last. C --- A has no arrowhead and becomes a line.
  EXPECT_EQ(kinds, "arrow arrow line rectangle text ellipse text diamond text text ");
  // Edges are bound to their shapes, and leave A's box at its right side.
  const auto& ab = els[2];
  const auto* a = byId[ab.find("startBinding")->as_string()];
  const auto* b = byId[ab.find("endBinding")->as_string()];
  EXPECT_EQ(a->find("kind")->as_string(), "rectangle");
  EXPECT_EQ(b->find("kind")->as_string(), "ellipse");
  // That id was taken by an element of the canvas, so A's shape had to get another.
  EXPECT_NE(a->find("id")->as_string(), "diagram-node-1");
  // Stroke 2 on both: 6 px clear of the shape.
  EXPECT_NEAR(ab.find("x")->as_double(), a->find("x")->as_double() + a->find("w")->as_double() + 6, 0.02);
  EXPECT_NEAR(ab.find("y")->as_double(), a->find("y")->as_double() + a->find("h")->as_double() / 2, 0.02);
  // Path points are relative to the element's x and y. A and B are centred at the same height, so
  // the edge runs from 0,0 to its width,0, with the width rounded to hundredths before it is
  // compared as text.
  EXPECT_EQ(ab.find("path")->as_string(), "0,0 " + [&] {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g,0", std::round(ab.find("w")->as_double() * 100) / 100);
    return std::string(buf);
  }());
  EXPECT_EQ(els[3].find("style")->find("dash")->as_string(), "dotted");
  EXPECT_TRUE(els[4].find("style")->find("fill")->is_null()) << "lines have no fill";
  EXPECT_EQ(a->find("style")->find("fill")->as_string(), "#eef2ff");
  // A label shares its shape's group and is centred on it.
  const auto& idea = els[6];
  // Index 6 follows the two old elements, the three edges and A's rectangle.
  EXPECT_EQ(idea.find("text")->as_string(), "Idea");
  EXPECT_EQ(idea.find("align")->as_string(), "center");
  EXPECT_EQ(idea.find("groupId")->as_string(), a->find("groupId")->as_string());
  EXPECT_EQ(els.back().find("text")->as_string(), "later");
  EXPECT_TRUE(els.back().find("groupId")->is_null());
}

// The same table as the front end's (ui/drawing/binding.test.ts), so the
// two placements agree.
TEST(CanvasDiagram, BoundEndsMeetTheOutline) {
  // The point lies where the ray from the shape's centre to tx,ty leaves the outline, moved
  // outwards by the gap. For the 100 by 50 box and 150,125 the ray runs at 45 degrees from 50,25
  // and reaches the bottom after 25, giving 75,50. For the diamond t/50 + t/25 = 1 gives t =
  // 16.6667, so 66.6667,41.6667. A target on the centre has no direction and gives the centre
  // back, whatever the gap.
  struct Case {
    // Width and height may be negative, as in the third case, which must give the same point as
    // the first. Corners change the outline of a rectangle but not of a text: the pill text is met
    // like a sharp box.
    dg::CanvasShape shape;
    double tx, ty, gap, x, y;
  } cases[] = {
      {{"rectangle", "sharp", 0, 0, 100, 50}, 200, 25, 0, 100, 25},
      {{"rectangle", "sharp", 0, 0, 100, 50}, 150, 125, 0, 75, 50},
      {{"rectangle", "sharp", 100, 50, -100, -50}, 200, 25, 0, 100, 25},
      {{"rectangle", "rounded", 0, 0, 100, 60}, 150, 130, 0, 80, 60},
      {{"rectangle", "rounded", 0, 0, 100, 60}, 100, 60, 0, 94.4348, 56.6609},
      {{"rectangle", "pill", 0, 0, 100, 40}, 100, 40, 0, 91.2828, 36.5131},
      {{"ellipse", "sharp", 0, 0, 100, 50}, 150, 125, 0, 72.3607, 47.3607},
      {{"diamond", "sharp", 0, 0, 100, 50}, 150, 125, 0, 66.6667, 41.6667},
      {{"text", "pill", 0, 0, 100, 50}, 150, 125, 0, 75, 50},
      {{"rectangle", "sharp", 0, 0, 100, 50}, 200, 25, 6, 106, 25},
      {{"ellipse", "sharp", 0, 0, 100, 50}, 150, 125, std::sqrt(2.0) * 10, 82.3607, 57.3607},
      {{"diamond", "sharp", 0, 0, 100, 50}, 50, 25, 6, 50, 25},
      {{"ellipse", "sharp", 10, 10, 0, 0}, 90, 90, 0, 10, 10},
  };
  for (const auto& c : cases) {
    auto [x, y] = dg::outlinePoint(c.shape, c.tx, c.ty, c.gap);
    EXPECT_NEAR(x, c.x, 1e-3) << c.shape.kind << " " << c.shape.corners << " toward " << c.tx << "," << c.ty;
    EXPECT_NEAR(y, c.y, 1e-3) << c.shape.kind << " " << c.shape.corners << " toward " << c.tx << "," << c.ty;
  }
  EXPECT_EQ(dg::bindGap(2, 2), 6);

  // Every edge of a diagram with each kind of shape stops outside both its
  // shapes, its gap away from their outlines, where a fill drawn over the
  // arrow leaves its head in sight.
  dg::Diagnostic d;
  // The diagram may be a bare source string as well as an object with a source. Its nodes cover
  // each branch of the measure below, and ==> adds a second line style.
  auto r = dg::canvasDiagram(parsed(kCanvas), parsed(R"("flowchart TD\nA[Box] --> B((Round))\nA ==> C{Choice}\nC --> D(Soft)\nD --> E([Pill])\nB --> E")"),
                             fg::json::Value(), parsed(R"({"fill":"#ffffff"})"), d);
  ASSERT_TRUE(r.ok()) << r.error();
  std::map<std::string, const fg::json::Value*> byId;
  for (const auto& el : r.value().find("elements")->as_array()) byId[el.find("id")->as_string()] = &el;
  auto num = [](const fg::json::Value* el, const char* k) { return el->find(k)->as_double(); };
  // How far out of the outline a point lies, in the shape's own measure (1 on it).
  auto reach = [&](const fg::json::Value* s, double x, double y) {
    // Offsets from the centre in units of half the width and half the height, which makes the
    // measure independent of the shape's size.
    double hw = num(s, "w") / 2, hh = num(s, "h") / 2, dx = std::fabs(x - num(s, "x") - hw) / hw, dy = std::fabs(y - num(s, "y") - hh) / hh;
    std::string kind = s->find("kind")->as_string();
    // The outline is where this comes to 1. On a 100 by 50 diamond the point 66.6667,41.6667 has
    // dx = 1/3 and dy = 2/3, and their sum is 1.
    return kind == "ellipse" ? std::hypot(dx, dy) : kind == "diamond" ? dx + dy : std::max(dx, dy);
  };
  int edges = 0;
  for (const auto& [id, el] : byId) {
    if (el->find("kind")->as_string() != "arrow") continue;
    edges++;
    const auto* a = byId[el->find("startBinding")->as_string()];
    const auto* b = byId[el->find("endBinding")->as_string()];
    // The signed w and h lead from the start to the end, so this holds for edges that run left or
    // up as well.
    double sx = num(el, "x"), sy = num(el, "y"), ex = sx + num(el, "w"), ey = sy + num(el, "h");
    double gap = dg::bindGap(2, el->find("style")->find("strokeWidth")->as_double());
    double len = std::hypot(ex - sx, ey - sy), ux = (ex - sx) / len, uy = (ey - sy) / len;
    // The sign turns the step towards the shape: against the edge's direction at its start, along
    // it at its end.
    for (auto [s, x, y, sign] : {std::tuple{a, sx, sy, -1.0}, std::tuple{b, ex, ey, 1.0}}) {
      EXPECT_GT(reach(s, x, y), 1.0) << id << " ends outside " << s->find("id")->as_string();
      std::string corners = s->find("style")->find("corners")->as_string();
      // Stepping back by the gap lands on a sharp outline (rounded corners
      // are met only where the ray passes them).
      if (corners == "sharp") {
        EXPECT_NEAR(reach(s, x + sign * ux * gap, y + sign * uy * gap), 1.0, 0.01) << id;
      }
    }
  }
  // Without this count the loop would pass even if no arrow had been drawn.
  EXPECT_EQ(edges, 5);
}

TEST(CanvasDiagram, PlacesWhereAskedAndRefusesWhatCannotBeDrawn) {
  dg::Diagnostic d;
  auto r = dg::canvasDiagram(parsed(kCanvas), parsed(R"("graph TD\nA --> B")"), parsed(R"({"pageId":"p2","layerId":"l2","x":300,"y":-40})"), fg::json::Value(), d);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& els = r.value().find("elements")->as_array();
  double left = 1e9, top = 1e9;
  for (size_t i = 2; i < els.size(); i++) {
    EXPECT_EQ(els[i].find("pageId")->as_string(), "p2");
    // Labels and edges are left out, because the corner sought is that of the shapes.
    if (els[i].find("kind")->as_string() == "rectangle") {
      left = std::min(left, els[i].find("x")->as_double());
      top = std::min(top, els[i].find("y")->as_double());
    }
  }
  // The layout's 16 px margin, drawn 16/14 larger.
  EXPECT_NEAR(left, 300 + 16 * 16.0 / 14, 0.02);
  // The place asked for is the corner of the whole drawing with its margin. 16 * 16 / 14 is about
  // 18.29, so the shapes start near x = 318.29 and y = -21.71.
  EXPECT_NEAR(top, -40 + 16 * 16.0 / 14, 0.02);

  struct Case {
    const char* canvas;
    const char* diagram;
    const char* place;
    const char* options;
    const char* error;
  } cases[] = {
      {R"({"pages":[],"layers":[{"id":"l"}],"elements":[]})", R"("graph TD\nA")", "null", "null", "canvas diagram: the canvas needs its pages, layers and elements"},
      {kCanvas, R"("graph TD\nA")", R"({"pageId":"p9"})", "null", "canvas diagram: the canvas has no page p9"},
      {kCanvas, R"("graph TD\nA")", R"({"layerId":"l1"})", "null", "canvas diagram: layer l1 is locked"},
      {R"({"pages":[{"id":"p"}],"layers":[{"id":"l","locked":true}],"elements":[]})", R"("graph TD\nA")", "null", "null", "canvas diagram: every layer is locked"},
      {kCanvas, R"("graph TD\nA")", "null", R"({"stroke":"red"})", "canvas diagram: `stroke` must be a colour like #1f2328"},
      {kCanvas, R"("graph TD\nA")", "null", R"({"sloppiness":3})", "canvas diagram: `sloppiness` is 0, 1 or 2"},
      {kCanvas, R"("graph TD\nA")", R"({"x":"left"})", "null", "canvas diagram: `x` must be a number"},
  };
  for (const auto& c : cases) {
    // A fresh one for each case: these refusals concern the canvas, place or options and must
    // leave its line at 0. A fault in the source sets it, as the last check shows.
    dg::Diagnostic none;
    auto bad = dg::canvasDiagram(parsed(c.canvas), parsed(c.diagram), parsed(c.place), parsed(c.options), none);
    ASSERT_FALSE(bad.ok()) << c.error;
    EXPECT_EQ(bad.error(), c.error);
    EXPECT_EQ(none.line, 0);
  }
  // A source the reader cannot take fails as the Mermaid operations do.
  auto source = dg::canvasDiagram(parsed(kCanvas), parsed(R"({"source":"flowchart LR\nA -->"})"), fg::json::Value(), fg::json::Value(), d);
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(d.line, 2);
  EXPECT_EQ(parsed(source.error()).find("code")->as_string(), "diagram_parse_failed");
}

}  // namespace

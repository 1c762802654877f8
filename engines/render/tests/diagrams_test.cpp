// Flowcharts, deck text and room on a slide, natively.
#include <gtest/gtest.h>

#include "decks/decks.hpp"
#include "diagrams/flowchart.hpp"

namespace {

namespace dg = fg::render::diagrams;
namespace dk = fg::render::decks;

fg::json::Value parsed(std::string_view text) {
  auto v = fg::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : fg::json::Value();
}

std::string edges(const dg::Flowchart& f) {
  std::string s;
  for (const auto& e : f.edges) s += e.from + ">" + e.to + (e.label.empty() ? "" : ":" + e.label) + " ";
  return s;
}

TEST(Flowchart, Reads) {
  struct Case {
    const char* source;
    const char* direction;
    const char* edges;
    const char* firstLabel;
  } cases[] = {
      {"flowchart LR\n  A[Idea] --> B[Plan] --> C[Build] --> D[Share]", "LR", "A>B B>C C>D ", "Idea"},
      {"graph TD\nA-->|yes|B\nA -- no --> C", "TB", "A>B:yes A>C:no ", "A"},
      {"flowchart TB\n%% a comment\nA & B --> C; C -.-> D\nclassDef x fill:#f00\nD ==> A", "TB", "A>C B>C C>D D>A ", "A"},
      {"flowchart RL\n  s((\"Start; here\")) --- t{Choose}", "RL", "s>t ", "Start; here"},
      {"graph LR\nsubgraph One\nA --> B\nend", "LR", "A>B ", "A"},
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
  };
  for (const auto& c : cases) {
    dg::Diagnostic d;
    auto f = dg::parseFlowchart(c.source, d);
    ASSERT_FALSE(f.ok()) << c.source;
    EXPECT_EQ(d.line, c.line) << c.source;
    EXPECT_EQ(d.message, c.message) << c.source;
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
  for (size_t i = 0; (i = svg.find("class=\"fg-node\"", i)) != std::string::npos; i++) nodes++;
  for (size_t i = 0; (i = svg.find("class=\"fg-edge\"", i)) != std::string::npos; i++) paths++;
  EXPECT_EQ(nodes, 3u);
  EXPECT_EQ(paths, 4u);
}

TEST(Decks, TextOfSlidesAndCanvases) {
  auto deck = parsed(R"({"slides":[{"elements":[{"kind":"text","text":"Roadmap"},{"kind":"diagram","source":"flowchart LR\nA[Idea] --> B[Plan]"}],"notes":"secret"},
    {"elements":[{"kind":"image","src":"fg-local://x"}]},{"elements":[{"kind":"text","text":"Thanks"}]}]})");
  EXPECT_EQ(dk::deckToText(deck).value(), "Roadmap\nIdea\nPlan\n\n\n\nThanks");
  auto canvas = parsed(R"({"pages":[{"id":"p2"},{"id":"p1"}],"elements":[{"kind":"text","pageId":"p1","text":"one"},{"kind":"pen","pageId":"p1"},{"kind":"text","pageId":"p2","text":"two"}]})");
  EXPECT_EQ(dk::canvasSearchText(canvas).value(), "two\none");
  EXPECT_FALSE(dk::deckToText(parsed("{}")).ok());
}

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
    ASSERT_TRUE(r.ok()) << c.boxes;
    ASSERT_EQ(r.value().has_value(), c.found) << c.boxes;
    if (c.found) {
      EXPECT_EQ(r.value()->x, c.x) << c.boxes;
      EXPECT_EQ(r.value()->y, c.y) << c.boxes;
    }
  }
  EXPECT_FALSE(dk::freeRect(slide, parsed("[]"), 0, 10, 0).ok());
}

}  // namespace

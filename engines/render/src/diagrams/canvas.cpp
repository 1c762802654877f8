/*
 * Turns a parsed flowchart into canvas elements and answers with a copy of the canvas that has
 * them appended. canvasDiagram checks the canvas, layer and style first, then runs parseFlowchart
 * and layoutFlowchart, and maps the layout's centres and sizes to the canvas through one origin
 * and one scale. The boxes are worked out before the edges, because outlinePoint needs the box an
 * edge is bound to. One set of taken ids, filled from the whole canvas, keeps new ids unique, and
 * each new element's seed comes from its id.
 */
#include "diagrams/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

namespace fg::render::diagrams {
namespace {

// The layout measures labels at 14 px; the canvas's smallest text is
// 16 px, so everything is drawn that much larger.
constexpr double kScale = 16.0 / 14.0;
// Space left under the page's lowest element, in canvas units; kScale is not applied to it.
constexpr double kGap = 48;

// Answers nullptr for anything but an object, so a null `place` or `options` reads as one with no
// members set.
const Value* member(const Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// A missing member and one that is not a string both come back empty, and the callers take empty
// as not given.
std::string textOf(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// Counts UTF-8 code points by passing over continuation bytes (10xxxxxx): "é" is two bytes and
// counts once.
size_t glyphs(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

double round2(double d) { return std::round(d * 100) / 100; }

// The canvas's own point text ("x,y x,y", two decimals at most).
std::string pointText(double x, double y) {
  auto one = [](double d) {
    char buf[40];
    // A tiny negative such as -0.001 rounds to minus zero, which would print as "-0"; testing for
    // zero first gives "0".
    std::snprintf(buf, sizeof buf, "%.2f", round2(d) == 0 ? 0.0 : round2(d));
    std::string s(buf);
    while (s.back() == '0') s.pop_back();
    // Trimming zeros stops at the point, so 100.00 becomes "100." and then "100", while 2.50
    // becomes "2.5".
    if (s.back() == '.') s.pop_back();
    return s;
  };
  return one(x) + "," + one(y);
}

// The canvas's seed rule for an id (FNV-1a over UTF-16 units), so a
// diagram's wobble is the one its shapes would get if drawn by hand.
int64_t seedFrom(std::string_view id) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < id.size();) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    uint32_t cp = c;
    // The lead byte gives the sequence length, and the mask below keeps its payload bits: 0x1F for
    // two bytes, 0x0F for three, 0x07 for four.
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len > 1) cp = c & (0xFF >> (len + 1));
    // The second bound stops a sequence cut off at the end of the id from reading past it.
    for (size_t k = 1; k < len && i + k < id.size(); k++) cp = (cp << 6) | (static_cast<unsigned char>(id[i + k]) & 0x3F);
    i += len;
    // The product wraps modulo 2^32, which the hash relies on, so `h` must stay a uint32_t.
    auto unit = [&](uint32_t u) { h = (h ^ u) * 16777619u; };
    if (cp >= 0x10000) {
      // Code points past 0xFFFF are hashed as a surrogate pair: U+1F600 leaves 0xF600, which gives
      // 0xD83D and 0xDE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  // The remainder is at most 2147483645, so the seed runs from 1 to 2147483646 and is never 0.
  return int64_t(h % 2147483646u) + 1;
}

// Takes exactly "#" and six hex digits, so "#fff" and colour names are refused.
bool hexColour(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// An element's extent on its page: shapes by their box, lines and ink by
// their points.
bool extent(const Value& el, double& x0, double& y0, double& x1, double& y1) {
  // Missing, non-numeric and non-finite members count as 0, so one bad member cannot spoil the
  // bounds of the whole page.
  auto n = [&](std::string_view k) {
    const Value* m = member(el, k);
    return m && m->is_number() && std::isfinite(m->as_double()) ? m->as_double() : 0.0;
  };
  double x = n("x"), y = n("y"), w = n("w"), h = n("h");
  const std::string path = textOf(el, "path");
  // A path takes precedence over w and h. Its points are offsets from the element's x and y.
  if (!path.empty()) {
    bool any = false;
    for (size_t i = 0; i < path.size();) {
      while (i < path.size() && path[i] == ' ') i++;
      if (i >= path.size()) break;
      size_t end = path.find(' ', i);
      if (end == std::string::npos) end = path.size();
      std::string part = path.substr(i, end - i);
      i = end;
      double px = 0, py = 0;
      // A point that does not read as two finite numbers is passed over and the rest still count.
      if (std::sscanf(part.c_str(), "%lf,%lf", &px, &py) != 2 || !std::isfinite(px) || !std::isfinite(py)) continue;
      if (!any) { x0 = x1 = x + px; y0 = y1 = y + py; any = true; }
      x0 = std::min(x0, x + px); x1 = std::max(x1, x + px);
      y0 = std::min(y0, y + py); y1 = std::max(y1, y + py);
    }
    // False when the path held no readable point; the caller then leaves the element out of the
    // page's bounds.
    return any;
  }
  // Width and height may be negative: x 10 with w -4 spans 6 to 10.
  x0 = std::min(x, x + w); x1 = std::max(x, x + w);
  y0 = std::min(y, y + h); y1 = std::max(y, y + h);
  return true;
}

}  // namespace

// The canvas's rule for where a bound arrow meets a shape (the front end's
// ui/drawing/binding.ts): the outline on the ray from the centre toward
// `tx, ty`, `gap` further out.
std::pair<double, double> outlinePoint(const CanvasShape& s, double tx, double ty, double gap) {
  const double hw = std::fabs(s.w) / 2, hh = std::fabs(s.h) / 2;
  const double cx = s.x + s.w / 2, cy = s.y + s.h / 2;
  const double dx = tx - cx, dy = ty - cy, len = std::hypot(dx, dy);
  // With the target on the centre there is no direction to follow, and `gap / len` below would
  // divide by zero.
  if (len < 1e-9) return {cx, cy};
  const double ax = std::fabs(dx), ay = std::fabs(dy);
  double t;
  // `t` is the fraction of the way from centre to target at which the outline is crossed. For an
  // ellipse with hw 30 and a target 60 to the right, t is 0.5, which is 30 from the centre. A flat
  // shape gives 0.
  if (s.kind == "ellipse") t = hw > 0 && hh > 0 ? 1 / std::hypot(dx / hw, dy / hh) : 0;
  else if (s.kind == "diamond") t = hw > 0 && hh > 0 ? 1 / (ax / hw + ay / hh) : 0;
  else {
    const double inf = std::numeric_limits<double>::infinity();
    // The ray leaves a box through whichever side it reaches first. A zero component can't reach
    // its side, so infinity takes it out of the minimum.
    t = std::min(ax > 0 ? hw / ax : inf, ay > 0 ? hh / ay : inf);
    const double shortSide = std::min(std::fabs(s.w), std::fabs(s.h));
    // A rounded 100 by 40 box gets a radius of 10, a pill of the same size 20. Kinds other than
    // "rectangle" keep square corners.
    double r = s.kind != "rectangle" ? 0 : s.corners == "pill" ? shortSide / 2 : s.corners == "rounded" ? std::min(16.0, shortSide / 4) : 0;
    r = std::min({r, hw, hh});
    // The hit lies in a corner's square only when it is past both straight parts; there the arc is
    // nearer than the box corner. Absolute values fold the four corners into one.
    if (r > 0 && ax * t > hw - r && ay * t > hh - r) {
      const double kx = hw - r, ky = hh - r;
      const double a = ax * ax + ay * ay, b = -2 * (ax * kx + ay * ky), c = kx * kx + ky * ky - r * r;
      // The larger root is where the ray leaves the corner circle, that is, its outer side. The
      // max keeps rounding from putting a tiny negative under the square root.
      t = (-b + std::sqrt(std::max(0.0, b * b - 4 * a * c))) / (2 * a);
    }
  }
  // `t` counts in lengths of the centre-to-target line, so the gap is divided by that length: 6
  // further out on a line of 100 adds 0.06.
  const double k = t + gap / len;
  return {cx + dx * k, cy + dy * k};
}

// Half the shape's outline, then room that grows with the arrow's stroke, then 2 more: strokes 2
// and 2 give 6, strokes 2 and 4 give 9.
double bindGap(double shapeStroke, double arrowStroke) { return shapeStroke / 2 + arrowStroke * 1.5 + 2; }

Result<Value> canvasDiagram(const Value& canvas, const Value& diagram, const Value& place, const Value& options, Diagnostic& failure) {
  const Value* pages = member(canvas, "pages");
  const Value* layers = member(canvas, "layers");
  const Value* elements = member(canvas, "elements");
  if (!pages || !pages->is_array() || pages->as_array().empty() || !layers || !layers->is_array() || layers->as_array().empty() || !elements ||
      !elements->is_array())
    return Err{"canvas diagram: the canvas needs its pages, layers and elements"};
  std::string source = diagram.is_string() ? diagram.as_string() : textOf(diagram, "source");
  if (!place.is_null() && !place.is_object()) return Err{"canvas diagram: the place must be an object"};
  if (!options.is_null() && !options.is_object()) return Err{"canvas diagram: the options must be an object"};

  // The page and layer.
  std::string pageId = textOf(place, "pageId"), layerId = textOf(place, "layerId");
  if (pageId.empty()) pageId = textOf(pages->as_array().front(), "id");
  else if (std::none_of(pages->as_array().begin(), pages->as_array().end(), [&](const Value& p) { return textOf(p, "id") == pageId; }))
    return Err{"canvas diagram: the canvas has no page " + pageId};
  // Points into `layers`, which belongs to the caller's canvas and outlives it.
  const Value* layer = nullptr;
  for (const Value& l : layers->as_array()) {
    const Value* locked = member(l, "locked");
    bool isLocked = locked && locked->is_bool() && locked->as_bool();
    // With no layer asked for, the first unlocked one is taken. A named layer is matched even when
    // locked, so that the check below can say so instead of reporting it as missing.
    if (layerId.empty() ? !isLocked : textOf(l, "id") == layerId) { layer = &l; break; }
  }
  if (!layer) return Err{layerId.empty() ? "canvas diagram: every layer is locked" : "canvas diagram: the canvas has no layer " + layerId};
  // Read back from the layer found, because a default choice has left `layerId` empty until now.
  layerId = textOf(*layer, "id");
  if (const Value* locked = member(*layer, "locked"); locked && locked->is_bool() && locked->as_bool())
    return Err{"canvas diagram: layer " + layerId + " is locked"};

  // The style.
  std::string stroke = "#1f2328", text = "", fill;
  int64_t sloppiness = 0;
  for (auto [key, field] : {std::pair{"stroke", &stroke}, {"fill", &fill}, {"text", &text}}) {
    const Value* v = member(options, key);
    if (!v || v->is_null()) continue;
    if (!v->is_string() || !hexColour(v->as_string())) return Err{std::string("canvas diagram: `") + key + "` must be a colour like #1f2328"};
    *field = v->as_string();
  }
  // Must follow the loop, so that text with no colour of its own takes the caller's stroke, not
  // just the default.
  if (text.empty()) text = stroke;
  if (const Value* s = member(options, "sloppiness"); s && !s->is_null()) {
    if (!s->is_number() || !(s->as_double() == 0 || s->as_double() == 1 || s->as_double() == 2))
      return Err{"canvas diagram: `sloppiness` is 0, 1 or 2"};
    sloppiness = int64_t(s->as_double());
  }

  auto chart = parseFlowchart(source, failure);
  // The parser's error is already the JSON text of the diagnostics and is passed on unchanged.
  if (!chart.ok()) return Err{chart.error()};
  const Flowchart& f = chart.value();
  const Layout lay = layoutFlowchart(f);

  // Where it goes: the place asked, else below what the page holds.
  std::set<std::string> taken;
  double left = 0, bottom = 0;
  bool anyOnPage = false;
  for (const Value& el : elements->as_array()) {
    // Ids are gathered before the page test, since new ids must be unique over the whole canvas
    // and not just this page.
    taken.insert(textOf(el, "id"));
    if (textOf(el, "pageId") != pageId) continue;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!extent(el, x0, y0, x1, y1)) continue;
    if (!anyOnPage) { left = x0; bottom = y1; anyOnPage = true; }
    left = std::min(left, x0);
    bottom = std::max(bottom, y1);
  }
  // An empty page starts the diagram at 0,0. The loop below replaces x and y separately, so a
  // place with only x keeps the computed y.
  double ox = anyOnPage ? left : 0, oy = anyOnPage ? bottom + kGap : 0;
  for (auto [key, field] : {std::pair{"x", &ox}, {"y", &oy}}) {
    const Value* v = member(place, key);
    if (!v || v->is_null()) continue;
    if (!v->is_number() || !std::isfinite(v->as_double())) return Err{std::string("canvas diagram: `") + key + "` must be a number"};
    *field = v->as_double();
  }

  // Ids the canvas does not use yet.
  size_t counter = 0;
  // The counter runs on across kinds: two nodes and one edge become diagram-node-1, diagram-node-2
  // and diagram-edge-3. A number whose id is taken is skipped.
  auto newId = [&](std::string_view kind) {
    std::string id;
    do id = "diagram-" + std::string(kind) + "-" + std::to_string(++counter);
    while (taken.count(id));
    // Recorded at once, so a later call can't hand out the same id.
    taken.insert(id);
    return id;
  };
  auto style = [&](const std::string& colour, double width, const std::string& fillColour, const char* dash, std::string_view corners) {
    Value s = Value::object();
    s.set("stroke", colour);
    s.set("strokeWidth", width);
    // An empty fill is stored as a default Value, not as an empty string.
    s.set("fill", fillColour.empty() ? Value() : Value(fillColour));
    s.set("dash", dash);
    s.set("corners", corners);
    s.set("sloppiness", sloppiness);
    return s;
  };
  auto base = [&](const std::string& id, std::string_view kind, double x, double y, double w, double h) {
    Value el = Value::object();
    el.set("id", id);
    el.set("kind", kind);
    el.set("x", round2(x));
    el.set("y", round2(y));
    el.set("w", round2(w));
    el.set("h", round2(h));
    el.set("seed", seedFrom(id));
    el.set("pageId", pageId);
    el.set("layerId", layerId);
    return el;
  };
  // Builds a text element 20 high, centred on the point given. An empty group leaves it ungrouped,
  // as the edge labels are.
  auto label = [&](const std::string& words, double cx, double cy, double w, const std::string& group) {
    std::string id = newId("label");
    Value el = base(id, "text", cx - w / 2, cy - 10, w, 20);
    el.set("style", style(text, 1, "", "solid", "sharp"));
    el.set("text", words);
    el.set("textSize", "small");
    el.set("align", "center");
    el.set("groupId", group.empty() ? Value() : Value(group));
    return el;
  };

  Value out = canvas;
  Value added = Value::array();
  std::map<std::string, size_t> at;
  std::vector<std::string> shapeIds(f.nodes.size());
  // Layout units to canvas units: scaled first and then moved to the origin, so a layout height of
  // 42 is drawn as 48.
  auto X = [&](double x) { return ox + x * kScale; };
  auto Y = [&](double y) { return oy + y * kScale; };
  // Edges first, so shapes with a fill are drawn over their ends; the ends
  // stop outside the shapes, where the arrowheads stay in sight.
  std::vector<CanvasShape> shapes(f.nodes.size());
  // Ids and boxes for all nodes come first, because the edges below name the ids in their bindings
  // and end on the boxes.
  for (size_t v = 0; v < f.nodes.size(); v++) {
    at[f.nodes[v].id] = v;
    shapeIds[v] = newId("node");
    const Shape sh = f.nodes[v].shape;
    const double w = lay.w[v] * kScale, h = lay.h[v] * kScale;
    // Shapes other than circle, diamond, round and stadium become sharp rectangles. The string
    // views point at literals, so they stay valid.
    shapes[v] = {sh == Shape::Circle ? "ellipse" : sh == Shape::Diamond ? "diamond" : "rectangle",
                 sh == Shape::Round ? "rounded" : sh == Shape::Stadium ? "pill" : "sharp", X(lay.cx[v]) - w / 2, Y(lay.cy[v]) - h / 2, w, h};
  }
  constexpr double kShapeStroke = 2;
  std::vector<Value> edgeLabels;
  for (const Edge& e : f.edges) {
    size_t a = at[e.from], b = at[e.to];
    // A loop has no straight line to draw; an invisible link only shapes
    // the layout.
    if (a == b || e.stroke == Stroke::Invisible) continue;
    const double width = e.stroke == Stroke::Thick ? 4 : 2;
    const double gap = bindGap(kShapeStroke, width);
    // Each end aims at the other shape's centre, so both ends lie on the line between the two
    // centres.
    auto [sx, sy] = outlinePoint(shapes[a], X(lay.cx[b]), Y(lay.cy[b]), gap);
    auto [ex, ey] = outlinePoint(shapes[b], X(lay.cx[a]), Y(lay.cy[a]), gap);
    double dx = ex - sx, dy = ey - sy;
    // Here w and h are the signed offset from start to end, negative for an edge that runs left or
    // up.
    Value el = base(newId("edge"), e.head != Head::None ? "arrow" : "line", sx, sy, dx, dy);
    el.set("style", style(stroke, width, "", e.stroke == Stroke::Dotted ? "dotted" : "solid", "sharp"));
    // The path is relative to the element's own x and y, hence the start at 0,0.
    el.set("path", "0,0 " + pointText(dx, dy));
    el.set("startBinding", shapeIds[a]);
    el.set("endBinding", shapeIds[b]);
    added.push(std::move(el));
    // Three characters give a width of 43 and two fall back to 40. The label is held back so that
    // it can be added after the shapes.
    if (!e.label.empty()) edgeLabels.push_back(label(e.label, sx + dx / 2, sy + dy / 2, std::max(40.0, double(glyphs(e.label)) * 9 + 16), ""));
  }
  for (size_t v = 0; v < f.nodes.size(); v++) {
    const Node& n = f.nodes[v];
    const CanvasShape& box = shapes[v];
    // A fresh group per node ties the shape to its label.
    std::string group = newId("group");
    Value el = base(shapeIds[v], box.kind, box.x, box.y, box.w, box.h);
    el.set("style", style(stroke, kShapeStroke, fill, "solid", box.corners));
    el.set("groupId", group);
    added.push(std::move(el));
    added.push(label(n.label, X(lay.cx[v]), Y(lay.cy[v]), box.w, group));
  }
  // Added last, so the edge labels come after the shapes in element order.
  for (Value& l : edgeLabels) added.push(std::move(l));

  // The elements already there keep their order and the new ones follow them. `canvas` itself is
  // left as it was.
  Value els = *elements;
  for (const Value& el : added.as_array()) els.push(el);
  out.set("elements", std::move(els));
  return out;
}

}  // namespace fg::render::diagrams

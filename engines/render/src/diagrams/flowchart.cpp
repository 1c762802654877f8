#include "flowchart.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace fg::render::diagrams {
namespace {

const char* kHintNode = "Nodes look like A[Text]; edges like A --> B.";

bool idChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (space(s[a]) || s[a] == '\n')) a++;
  while (b > a && (space(s[b - 1]) || s[b - 1] == '\n')) b--;
  return std::string(s.substr(a, b - a));
}

bool startsWord(std::string_view s, std::string_view w) {
  return s.substr(0, w.size()) == w && (s.size() == w.size() || !idChar(s[w.size()]));
}

struct Scanner {
  std::string_view s;
  size_t i = 0;
  void skip() { while (i < s.size() && space(s[i])) i++; }
  bool done() { skip(); return i >= s.size(); }
  bool take(std::string_view t) {
    if (s.substr(i, t.size()) != t) return false;
    i += t.size();
    return true;
  }
};

struct Opener { std::string_view open, close; Shape shape; };
constexpr Opener kOpeners[] = {
  {"([", "])", Shape::Stadium}, {"((", "))", Shape::Circle}, {"[[", "]]", Shape::Subroutine}, {"{{", "}}", Shape::Hexagon},
  {"[", "]", Shape::Rect}, {"(", ")", Shape::Round}, {"{", "}", Shape::Diamond}, {">", "]", Shape::Asymmetric},
};

struct Parser {
  Flowchart& f;
  std::map<std::string, size_t> index;
  Diagnostic& failure;
  int line = 0;

  bool fail(std::string message, std::string hint = kHintNode) {
    failure = {line, std::move(message), std::move(hint)};
    return false;
  }

  size_t node(const std::string& id) {
    auto it = index.find(id);
    if (it != index.end()) return it->second;
    index[id] = f.nodes.size();
    f.nodes.push_back({id, id, Shape::Rect});
    return f.nodes.size() - 1;
  }

  // One node, with its shape and label where given.
  bool readNode(Scanner& sc, std::string& id) {
    sc.skip();
    size_t start = sc.i;
    while (sc.i < sc.s.size() && idChar(sc.s[sc.i])) sc.i++;
    if (sc.i == start) return fail(sc.i < sc.s.size() ? "Expected a node name before “" + trim(sc.s.substr(sc.i, 12)) + "”" : "Expected a node name");
    id = std::string(sc.s.substr(start, sc.i - start));
    size_t n = node(id);
    for (const Opener& o : kOpeners) {
      if (!sc.take(o.open)) continue;
      std::string label;
      sc.skip();
      if (sc.i < sc.s.size() && sc.s[sc.i] == '"') {
        size_t end = sc.s.find('"', sc.i + 1);
        if (end == std::string_view::npos) return fail("A quoted label is not closed", "Close the label with \".");
        label = std::string(sc.s.substr(sc.i + 1, end - sc.i - 1));
        sc.i = end + 1;
        sc.skip();
        if (!sc.take(o.close)) return fail("Expected “" + std::string(o.close) + "” after the label of " + id, "Close the node's shape as it was opened.");
      } else {
        size_t end = sc.s.find(o.close, sc.i);
        if (end == std::string_view::npos) return fail("The shape of " + id + " is not closed", "Close the node's shape as it was opened, for example A[Text].");
        label = trim(sc.s.substr(sc.i, end - sc.i));
        sc.i = end + o.close.size();
      }
      f.nodes[n].label = label;
      f.nodes[n].shape = o.shape;
      break;
    }
    return true;
  }

  bool readGroup(Scanner& sc, std::vector<std::string>& ids) {
    ids.clear();
    for (;;) {
      std::string id;
      if (!readNode(sc, id)) return false;
      ids.push_back(id);
      sc.skip();
      if (!sc.take("&")) return true;
    }
  }

  // A link at the scanner, with its label; false with no failure when
  // there is none.
  bool readLink(Scanner& sc, Edge& e, bool& found) {
    found = false;
    sc.skip();
    size_t start = sc.i;
    auto run = [&](char c) { size_t n = 0; while (sc.i < sc.s.size() && sc.s[sc.i] == c) { sc.i++; n++; } return n; };
    auto finish = [&]() {
      found = true;
      sc.skip();
      if (sc.take("|")) {
        size_t end = sc.s.find('|', sc.i);
        if (end == std::string_view::npos) return fail("An edge label is not closed", "Write the label between two bars: A -->|yes| B.");
        e.label = trim(sc.s.substr(sc.i, end - sc.i));
        sc.i = end + 1;
      }
      return true;
    };
    if (sc.i < sc.s.size() && sc.s[sc.i] == '-') {
      size_t dashes = run('-');
      if (dashes == 1 && sc.take(".")) {
        while (sc.take(".")) {}
        size_t tail = run('-');
        e.stroke = Stroke::Dotted;
        e.arrow = sc.take(">");
        if (tail == 0 && !e.arrow) return fail("A dotted edge ends with -.- or -.->", "Write -.-> for a dotted arrow.");
        return finish();
      }
      if (dashes < 2) { sc.i = start; return true; }
      e.arrow = sc.take(">");
      if (!e.arrow && dashes == 2) {
        // "-- label -->": the label runs to the closing link.
        size_t end = sc.s.find("--", sc.i);
        if (end == std::string_view::npos) return fail("An edge label is not closed", "Write A -- label --> B or A -->|label| B.");
        e.label = trim(sc.s.substr(sc.i, end - sc.i));
        sc.i = end;
        run('-');
        e.arrow = sc.take(">");
      }
      return finish();
    }
    if (sc.i < sc.s.size() && sc.s[sc.i] == '=') {
      size_t eq = run('=');
      if (eq < 2) { sc.i = start; return true; }
      e.stroke = Stroke::Thick;
      e.arrow = sc.take(">");
      return finish();
    }
    return true;
  }

  bool statement(std::string_view text) {
    Scanner sc{text};
    std::vector<std::string> from, to;
    if (!readGroup(sc, from)) return false;
    for (;;) {
      Edge e;
      bool found = false;
      if (!readLink(sc, e, found)) return false;
      if (!found) break;
      if (sc.done()) return fail("An edge needs a node after it", "Finish the edge with a node: A --> B.");
      if (!readGroup(sc, to)) return false;
      for (const auto& a : from)
        for (const auto& b : to) f.edges.push_back({a, b, e.label, e.stroke, e.arrow});
      from = to;
    }
    if (!sc.done()) return fail("Unexpected text “" + trim(text.substr(sc.i, 24)) + "”");
    return true;
  }
};

// The statements of a line: split at ";" outside labels and quotes.
std::vector<std::string_view> statements(std::string_view line) {
  std::vector<std::string_view> out;
  int depth = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (c == '"') quoted = !quoted;
    else if (!quoted && (c == '[' || c == '(' || c == '{')) depth++;
    else if (!quoted && (c == ']' || c == ')' || c == '}')) depth = std::max(0, depth - 1);
    else if (!quoted && depth == 0 && c == ';') {
      out.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(line.substr(start));
  return out;
}

std::string escapeXml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string num(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", std::round(d * 10) / 10);
  std::string s(buf);
  if (s.size() > 2 && s.substr(s.size() - 2) == ".0") s.resize(s.size() - 2);
  return s;
}

// Code points, for a label's width.
size_t glyphs(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

const char* shapeName(Shape s) {
  switch (s) {
    case Shape::Rect: return "rect";
    case Shape::Round: return "round";
    case Shape::Stadium: return "stadium";
    case Shape::Circle: return "circle";
    case Shape::Diamond: return "diamond";
    case Shape::Subroutine: return "subroutine";
    case Shape::Asymmetric: return "asymmetric";
    case Shape::Hexagon: return "hexagon";
  }
  return "rect";
}

}  // namespace

std::string failureText(const Diagnostic& d) {
  Value diag = Value::object();
  diag.set("severity", "error");
  diag.set("line", int64_t(d.line));
  diag.set("message", d.message);
  if (!d.hint.empty()) diag.set("hint", d.hint);
  Value v = Value::object();
  v.set("code", "diagram_parse_failed");
  v.set("message", d.message);
  Value list = Value::array();
  list.push(std::move(diag));
  v.set("diagnostics", std::move(list));
  return json::stringify(v);
}

Result<Flowchart> parseFlowchart(std::string_view source, Diagnostic& failure) {
  Flowchart f;
  Parser p{f, {}, failure};
  bool header = false;
  size_t pos = 0;
  int lineNo = 0;
  while (pos <= source.size()) {
    size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    std::string line = trim(source.substr(pos, end - pos));
    pos = end + 1;
    lineNo++;
    p.line = lineNo;
    if (line.empty() || line.starts_with("%%")) continue;
    if (!header) {
      std::string_view l = line;
      if (!startsWord(l, "flowchart") && !startsWord(l, "graph")) {
        p.fail("Unknown diagram type “" + trim(l.substr(0, l.find(' '))) + "”", "Start the source with “flowchart LR” or “graph TD”.");
        return Err{failureText(failure)};
      }
      std::string dir = trim(l.substr(l.find_first_of(" \t") == std::string_view::npos ? l.size() : l.find_first_of(" \t")));
      if (dir.ends_with(";")) dir.pop_back();
      if (dir.empty()) dir = "TB";
      if (dir == "TD") dir = "TB";
      if (dir != "TB" && dir != "BT" && dir != "LR" && dir != "RL") {
        p.fail("Unknown direction “" + dir + "”", "Use TB, TD, BT, LR or RL.");
        return Err{failureText(failure)};
      }
      f.direction = dir;
      header = true;
      continue;
    }
    std::string_view l = line;
    // Styling and grouping lines draw nothing of their own here.
    if (startsWord(l, "classDef") || startsWord(l, "class") || startsWord(l, "style") || startsWord(l, "linkStyle") ||
        startsWord(l, "click") || startsWord(l, "subgraph") || startsWord(l, "end") || startsWord(l, "direction"))
      continue;
    for (std::string_view st : statements(l)) {
      if (trim(st).empty()) continue;
      if (!p.statement(st)) return Err{failureText(failure)};
    }
  }
  if (!header) {
    failure = {0, "The diagram is empty", "Start with “flowchart LR” and a first node, like A[Idea]."};
    return Err{failureText(failure)};
  }
  return f;
}

Value flowchartValue(const Flowchart& f) {
  Value v = Value::object();
  v.set("kind", "flowchart");
  v.set("direction", f.direction);
  Value nodes = Value::array();
  for (const auto& n : f.nodes) {
    Value o = Value::object();
    o.set("id", n.id);
    o.set("label", n.label);
    o.set("shape", shapeName(n.shape));
    nodes.push(std::move(o));
  }
  Value edges = Value::array();
  for (const auto& e : f.edges) {
    Value o = Value::object();
    o.set("from", e.from);
    o.set("to", e.to);
    o.set("label", e.label);
    o.set("stroke", e.stroke == Stroke::Dotted ? "dotted" : e.stroke == Stroke::Thick ? "thick" : "solid");
    o.set("arrow", e.arrow);
    edges.push(std::move(o));
  }
  v.set("nodes", std::move(nodes));
  v.set("edges", std::move(edges));
  return v;
}

std::string flowchartSvg(const Flowchart& f, const SvgColours& c) {
  const size_t n = f.nodes.size();
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < n; i++) at[f.nodes[i].id] = i;
  std::vector<std::vector<size_t>> out(n), in(n);
  // Edges that close a cycle are left out of the ranking (found by a
  // depth-first walk from each node in the order given).
  std::vector<int> state(n, 0);
  std::set<std::pair<size_t, size_t>> back;
  std::vector<std::vector<size_t>> adj(n);
  for (const auto& e : f.edges) adj[at[e.from]].push_back(at[e.to]);
  for (size_t s = 0; s < n; s++) {
    if (state[s]) continue;
    std::vector<std::pair<size_t, size_t>> stack{{s, 0}};
    state[s] = 1;
    while (!stack.empty()) {
      auto& [u, k] = stack.back();
      if (k < adj[u].size()) {
        size_t v = adj[u][k++];
        if (state[v] == 1) back.insert({u, v});
        else if (state[v] == 0) { state[v] = 1; stack.push_back({v, 0}); }
      } else {
        state[u] = 2;
        stack.pop_back();
      }
    }
  }
  for (size_t u = 0; u < n; u++)
    for (size_t v : adj[u])
      if (!back.count({u, v}) && u != v) { out[u].push_back(v); in[v].push_back(u); }
  // Longest path from the sources, in topological order.
  std::vector<int> rank(n, 0), indeg(n);
  for (size_t v = 0; v < n; v++) indeg[v] = int(in[v].size());
  std::vector<size_t> queue;
  for (size_t v = 0; v < n; v++) if (!indeg[v]) queue.push_back(v);
  for (size_t qi = 0; qi < queue.size(); qi++) {
    size_t u = queue[qi];
    for (size_t v : out[u]) {
      rank[v] = std::max(rank[v], rank[u] + 1);
      if (--indeg[v] == 0) queue.push_back(v);
    }
  }
  int layers = 0;
  for (int r : rank) layers = std::max(layers, r + 1);
  std::vector<std::vector<size_t>> layer(layers);
  for (size_t v = 0; v < n; v++) layer[rank[v]].push_back(v);
  // Two sweeps of barycentres order each layer by its neighbours' places.
  std::vector<double> place(n);
  for (auto& l : layer) for (size_t k = 0; k < l.size(); k++) place[l[k]] = double(k);
  for (int pass = 0; pass < 4; pass++) {
    bool down = pass % 2 == 0;
    for (int li = down ? 1 : layers - 2; down ? li < layers : li >= 0; li += down ? 1 : -1) {
      auto& l = layer[li];
      std::vector<std::pair<double, size_t>> keyed;
      for (size_t v : l) {
        const auto& nb = down ? in[v] : out[v];
        double sum = 0;
        for (size_t u : nb) sum += place[u];
        keyed.push_back({nb.empty() ? place[v] : sum / double(nb.size()), v});
      }
      std::stable_sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
      for (size_t k = 0; k < keyed.size(); k++) { l[k] = keyed[k].second; place[l[k]] = double(k); }
    }
  }
  // Sizes: about 7.5 px a character at 14 px.
  std::vector<double> w(n), h(n);
  for (size_t v = 0; v < n; v++) {
    const Node& nd = f.nodes[v];
    w[v] = std::max(72.0, double(glyphs(nd.label)) * 7.6 + 32);
    h[v] = 42;
    if (nd.shape == Shape::Diamond) { w[v] *= 1.4; h[v] = 64; }
    if (nd.shape == Shape::Circle) { w[v] = h[v] = std::max(w[v], 56.0); }
  }
  const bool horizontal = f.direction == "LR" || f.direction == "RL";
  const double gapMain = 56, gapCross = 28, margin = 16;
  // Along the flow: each layer as deep as its deepest node.
  std::vector<double> depth(layers, 0), cross(layers, 0);
  for (int li = 0; li < layers; li++)
    for (size_t v : layer[li]) {
      depth[li] = std::max(depth[li], horizontal ? w[v] : h[v]);
      cross[li] += (horizontal ? h[v] : w[v]) + gapCross;
    }
  double widest = 0;
  for (double x : cross) widest = std::max(widest, x - gapCross);
  std::vector<double> cx(n), cy(n);
  double along = margin;
  for (int li = 0; li < layers; li++) {
    double across = margin + (widest - (cross[li] - gapCross)) / 2;
    for (size_t v : layer[li]) {
      double size = horizontal ? h[v] : w[v];
      double a = along + depth[li] / 2, b = across + size / 2;
      cx[v] = horizontal ? a : b;
      cy[v] = horizontal ? b : a;
      across += size + gapCross;
    }
    along += depth[li] + gapMain;
  }
  double total = along - gapMain + margin;
  double W = horizontal ? total : widest + margin * 2, H = horizontal ? widest + margin * 2 : total;
  if (n == 0) W = H = 2 * margin;
  if (f.direction == "RL") for (size_t v = 0; v < n; v++) cx[v] = W - cx[v];
  if (f.direction == "BT") for (size_t v = 0; v < n; v++) cy[v] = H - cy[v];

  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + num(W) + " " + num(H) + "\" width=\"" + num(W) + "\" height=\"" + num(H) +
                  "\" role=\"img\" font-family=\"system-ui, sans-serif\" font-size=\"14\">";
  s += "<defs><marker id=\"fg-arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"8\" markerHeight=\"8\" orient=\"auto-start-reverse\"><path d=\"M0 0L10 5L0 10z\" fill=\"" +
       escapeXml(c.line) + "\"/></marker></defs>";
  // Where the segment from a node's centre towards (tx, ty) leaves its box.
  auto rim = [&](size_t v, double tx, double ty) {
    double dx = tx - cx[v], dy = ty - cy[v];
    if (dx == 0 && dy == 0) return std::pair{cx[v], cy[v]};
    double sx = (w[v] / 2) / std::max(std::fabs(dx), 1e-9), sy = (h[v] / 2) / std::max(std::fabs(dy), 1e-9);
    double t = std::min(sx, sy);
    if (f.nodes[v].shape == Shape::Diamond || f.nodes[v].shape == Shape::Circle) t = 1 / (std::fabs(dx) / (w[v] / 2) + std::fabs(dy) / (h[v] / 2)) * (f.nodes[v].shape == Shape::Circle ? 1.2 : 1);
    t = std::min(t, 1.0);
    return std::pair{cx[v] + dx * t, cy[v] + dy * t};
  };
  for (const auto& e : f.edges) {
    size_t a = at[e.from], b = at[e.to];
    auto [x1, y1] = rim(a, cx[b], cy[b]);
    auto [x2, y2] = rim(b, cx[a], cy[a]);
    std::string d = a == b ? "M" + num(cx[a] + w[a] / 2) + " " + num(cy[a]) + "c30 -30 30 30 0 " + num(h[a] / 4)
                           : "M" + num(x1) + " " + num(y1) + "L" + num(x2) + " " + num(y2);
    s += "<path class=\"fg-edge\" data-from=\"" + escapeXml(e.from) + "\" data-to=\"" + escapeXml(e.to) + "\" d=\"" + d + "\" fill=\"none\" stroke=\"" + escapeXml(c.line) +
         "\" stroke-width=\"" + (e.stroke == Stroke::Thick ? "3" : "1.5") + "\"" + (e.stroke == Stroke::Dotted ? " stroke-dasharray=\"4 4\"" : "") +
         (e.arrow ? " marker-end=\"url(#fg-arrow)\"" : "") + "/>";
    if (!e.label.empty()) {
      double mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
      double lw = double(glyphs(e.label)) * 7 + 10;
      s += "<rect x=\"" + num(mx - lw / 2) + "\" y=\"" + num(my - 10) + "\" width=\"" + num(lw) + "\" height=\"20\" rx=\"4\" fill=\"#ffffff\" fill-opacity=\"0.85\"/>";
      s += "<text x=\"" + num(mx) + "\" y=\"" + num(my) + "\" text-anchor=\"middle\" dominant-baseline=\"central\" font-size=\"12\" fill=\"" + escapeXml(c.text) + "\">" +
           escapeXml(e.label) + "</text>";
    }
  }
  for (size_t v = 0; v < n; v++) {
    const Node& nd = f.nodes[v];
    double x = cx[v] - w[v] / 2, y = cy[v] - h[v] / 2;
    std::string paint = "fill=\"" + escapeXml(c.fill) + "\" stroke=\"" + escapeXml(c.stroke) + "\" stroke-width=\"1.5\"";
    s += "<g class=\"fg-node\" data-id=\"" + escapeXml(nd.id) + "\">";
    switch (nd.shape) {
      case Shape::Circle:
        s += "<circle cx=\"" + num(cx[v]) + "\" cy=\"" + num(cy[v]) + "\" r=\"" + num(w[v] / 2) + "\" " + paint + "/>";
        break;
      case Shape::Diamond:
        s += "<polygon points=\"" + num(cx[v]) + "," + num(y) + " " + num(x + w[v]) + "," + num(cy[v]) + " " + num(cx[v]) + "," + num(y + h[v]) + " " + num(x) + "," + num(cy[v]) +
             "\" " + paint + "/>";
        break;
      case Shape::Hexagon: {
        double k = h[v] / 2;
        s += "<polygon points=\"" + num(x + k) + "," + num(y) + " " + num(x + w[v] - k) + "," + num(y) + " " + num(x + w[v]) + "," + num(cy[v]) + " " + num(x + w[v] - k) + "," +
             num(y + h[v]) + " " + num(x + k) + "," + num(y + h[v]) + " " + num(x) + "," + num(cy[v]) + "\" " + paint + "/>";
        break;
      }
      case Shape::Asymmetric:
        s += "<polygon points=\"" + num(x) + "," + num(y) + " " + num(x + w[v]) + "," + num(y) + " " + num(x + w[v]) + "," + num(y + h[v]) + " " + num(x) + "," + num(y + h[v]) + " " +
             num(x + 12) + "," + num(cy[v]) + "\" " + paint + "/>";
        break;
      default: {
        double r = nd.shape == Shape::Round ? 8 : nd.shape == Shape::Stadium ? h[v] / 2 : 2;
        s += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w[v]) + "\" height=\"" + num(h[v]) + "\" rx=\"" + num(r) + "\" " + paint + "/>";
        if (nd.shape == Shape::Subroutine)
          s += "<path d=\"M" + num(x + 8) + " " + num(y) + "v" + num(h[v]) + "M" + num(x + w[v] - 8) + " " + num(y) + "v" + num(h[v]) + "\" stroke=\"" + escapeXml(c.stroke) + "\"/>";
      }
    }
    s += "<text x=\"" + num(cx[v]) + "\" y=\"" + num(cy[v]) + "\" text-anchor=\"middle\" dominant-baseline=\"central\" fill=\"" + escapeXml(c.text) + "\">" + escapeXml(nd.label) + "</text></g>";
  }
  s += "</svg>";
  return s;
}

}  // namespace fg::render::diagrams

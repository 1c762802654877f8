/*
 * Reads Mermaid flowchart text into nodes and edges, places them in layers, and writes them out as
 * a JSON value or an SVG. parseFlowchart cuts the source into lines and statements and feeds them
 * to one Parser, which fills the Flowchart or, on failure, the caller's Diagnostic. The layout
 * looks up edge ends by node id, so they must name existing nodes; the parser sees to this by
 * adding a node at its first mention. flowchartSvg runs the layout itself and asks edgeEnd where
 * each line stops. The layout's arrays share their index with `f.nodes`.
 */
#include "flowchart.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace fg::render::diagrams {
namespace {

// The hint that fail gives when its caller has none of its own.
const char* kHintNode = "Nodes look like A[Text]; edges like A --> B.";

// The cast matters: isalnum is undefined for a negative char, which a UTF-8 byte can be.
bool idChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// Counts "\r" as space, so sources with CRLF line ends read the same. A newline is not included;
// trim handles that itself.
bool space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (space(s[a]) || s[a] == '\n')) a++;
  while (b > a && (space(s[b - 1]) || s[b - 1] == '\n')) b--;
  return std::string(s.substr(a, b - a));
}

// Needs the word to end there: "end" and "end x" match, "endpoint" does not. For the same reason
// "class" does not match "classDef".
bool startsWord(std::string_view s, std::string_view w) {
  return s.substr(0, w.size()) == w && (s.size() == w.size() || !idChar(s[w.size()]));
}

// A cursor over text it does not own, so the text must outlive it. `take` moves only on a full
// match, which lets callers try one form after another.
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

// Node names: letters, digits and "_", with "-" or "." inside a name when
// a name character follows (a-b is one node; A-->B, A-.->B are links).
size_t idEnd(std::string_view s, size_t i) {
  // Kept so that a leading "-" or "." is not read as part of a name. A result equal to the start
  // means there was no name.
  size_t start = i;
  while (i < s.size()) {
    char c = s[i];
    if (idChar(c)) i++;
    else if ((c == '-' || c == '.') && i > start && i + 1 < s.size() && idChar(s[i + 1])) i++;
    else break;
  }
  return i;
}

// An empty `close` marks the slanted shapes, whose end readLabel has to find for itself.
struct Opener { std::string_view open, close; Shape shape; };
// Longest first, so "(((" is not read as "((" and "(".
constexpr Opener kOpeners[] = {
  {"(((", ")))", Shape::DoubleCircle}, {"([", "])", Shape::Stadium}, {"((", "))", Shape::Circle}, {"[[", "]]", Shape::Subroutine},
  {"[(", ")]", Shape::Cylinder}, {"{{", "}}", Shape::Hexagon}, {"[/", "", Shape::LeanRight}, {"[\\", "", Shape::LeanLeft},
  {"[", "]", Shape::Rect}, {"(", ")", Shape::Round}, {"{", "}", Shape::Diamond}, {">", "]", Shape::Asymmetric},
};

// Holds the state shared by all statements of one source. parseFlowchart sets `line` before each
// source line, so that fail can report it. A false from a reading method means `failure` is filled
// in and parsing must stop.
struct Parser {
  Flowchart& f;
  // Node id to its position in `f.nodes`; both grow together in node().
  std::map<std::string, size_t> index;
  Diagnostic& failure;
  int line = 0;

  // Returns false in every case, so a caller can record the failure and leave in one statement.
  bool fail(std::string message, std::string hint = kHintNode) {
    failure = {line, std::move(message), std::move(hint)};
    return false;
  }

  // Finds a node or adds it with its id as label and a plain rectangle. The first mention
  // therefore fixes its place in the order, which the layout later uses to break ties. An index is
  // returned because a reference would not survive the vector growing.
  size_t node(const std::string& id) {
    auto it = index.find(id);
    if (it != index.end()) return it->second;
    index[id] = f.nodes.size();
    f.nodes.push_back({id, id, Shape::Rect});
    return f.nodes.size() - 1;
  }

  // A shape's label up to its closing text; slanted shapes ("[/", "[\")
  // close with "/]" or "\]", which decides the shape.
  bool readLabel(Scanner& sc, const Opener& o, const std::string& id, std::string& label, Shape& shape) {
    shape = o.shape;
    // Finds the next closing text and its length. For slanted shapes it also settles `shape` as it
    // goes.
    auto closeAt = [&](size_t from, size_t& len) {
      if (!o.close.empty()) {
        len = o.close.size();
        return sc.s.find(o.close, from);
      }
      size_t a = sc.s.find("/]", from), b = sc.s.find("\\]", from);
      len = 2;
      // npos is the largest size_t, so the minimum picks the nearer closing, or the only one
      // found.
      size_t at = std::min(a, b);
      if (at != std::string_view::npos) {
        bool forward = at == a;
        // The pair of slashes decides: [/x/] leans right, [/x\] is a trapezoid, [\x/] an inverted
        // one and [\x\] leans left.
        shape = o.shape == Shape::LeanRight ? (forward ? Shape::LeanRight : Shape::Trapezoid) : (forward ? Shape::InvTrapezoid : Shape::LeanLeft);
      }
      return at;
    };
    size_t len = 0;
    sc.skip();
    // Inside quotes the closing text has no meaning, so A["f(x) [1]"] keeps its brackets.
    if (sc.i < sc.s.size() && sc.s[sc.i] == '"') {
      size_t end = sc.s.find('"', sc.i + 1);
      if (end == std::string_view::npos) return fail("A quoted label is not closed", "Close the label with \".");
      label = std::string(sc.s.substr(sc.i + 1, end - sc.i - 1));
      sc.i = end + 1;
      sc.skip();
      size_t close = closeAt(sc.i, len);
      // Only spaces may stand between the quote and the closing text. A closing that is missing
      // altogether gives npos and fails here as well.
      if (close != sc.i) return fail("Expected the shape of " + id + " to close after its label", "Close the node's shape as it was opened.");
      sc.i = close + len;
    } else {
      size_t close = closeAt(sc.i, len);
      if (close == std::string_view::npos) return fail("The shape of " + id + " is not closed", "Close the node's shape as it was opened, for example A[Text].");
      // An unquoted label runs to the first closing text and loses its outer spaces, whereas a
      // quoted one is kept as written.
      label = trim(sc.s.substr(sc.i, close - sc.i));
      sc.i = close + len;
      if (label.find('"') != std::string::npos)
        return fail("The label of " + id + " has a stray quote mark", "Quote the whole label, like A[\"Text\"], or write #quot; for a quote mark.");
    }
    // After trimming, A[ ] is empty and refused; a quoted space is not empty and passes.
    if (label.empty()) return fail("The label of " + id + " is empty", "Write its text between the brackets, like " + id + "[Text].");
    return true;
  }

  // One node, with its shape, label and class where given.
  bool readNode(Scanner& sc, std::string& id) {
    sc.skip();
    size_t start = sc.i;
    sc.i = idEnd(sc.s, sc.i);
    // Shows at most 12 bytes of what stands there, to keep the message short.
    if (sc.i == start) return fail(sc.i < sc.s.size() ? "Expected a node name before “" + trim(sc.s.substr(sc.i, 12)) + "”" : "Expected a node name");
    id = std::string(sc.s.substr(start, sc.i - start));
    // The node exists from here on, even if no shape follows.
    size_t n = node(id);
    for (const Opener& o : kOpeners) {
      // No spaces are skipped first, so the bracket must touch the name: A[Text] is a shape, while
      // A [Text] ends as unexpected text in statement().
      if (!sc.take(o.open)) continue;
      std::string label;
      Shape shape;
      if (!readLabel(sc, o, id, label, shape)) return false;
      // A later mention with brackets replaces the label and shape; one without leaves them alone.
      // After A[One] --> B, the line A --> C still shows One.
      f.nodes[n].label = label;
      f.nodes[n].shape = shape;
      break;
    }
    if (sc.take(":::")) {
      size_t from = sc.i;
      while (sc.i < sc.s.size() && (idChar(sc.s[sc.i]) || sc.s[sc.i] == '-')) sc.i++;
      // The class name has to be there but is not stored in the node.
      if (sc.i == from) return fail("Expected a class name after :::", "Name a class defined with classDef, like A:::done.");
    }
    return true;
  }

  // Reads "A & B & C" into `ids`. The list is cleared first because statement() passes the same
  // vector for every link in a chain.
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
    const size_t start = sc.i;
    // Looks ahead without moving. Past the end it gives a NUL, which matches none of the marks
    // tested below, so no further bounds checks are needed.
    auto at = [&](size_t k) { return sc.i + k < sc.s.size() ? sc.s[sc.i + k] : '\0'; };
    // Consumes a run of one character and tells how long it was; the length is what separates "--"
    // from "---".
    auto run = [&](char c) { size_t n = 0; while (sc.i < sc.s.size() && sc.s[sc.i] == c) { sc.i++; n++; } return n; };
    // Consumes the mark directly after the line. An "o" or "x" there is taken as a mark even when
    // it starts a name: A---ok is a circle edge to k.
    auto head = [&]() {
      char c = at(0);
      Head h = c == '>' ? Head::Point : c == 'o' ? Head::Circle : c == 'x' ? Head::Cross : Head::None;
      if (h != Head::None) sc.i++;
      return h;
    };
    // Puts the scanner back and reports success with `found` still false, so that statement() can
    // decide what the text is.
    auto none = [&]() { sc.i = start; return true; };
    // A mark at the start makes a two-way edge: <-->, o--o, x--x.
    Head first = Head::None;
    // Tests whether a link's line begins at offset k. Without it, any text that starts with "o" or
    // "x" would lose that letter as an edge mark.
    auto body = [&](size_t k) { return (at(k) == '-' && (at(k + 1) == '-' || at(k + 1) == '.')) || (at(k) == '=' && at(k + 1) == '='); };
    if (at(0) == '<' && body(1)) { first = Head::Point; sc.i++; }
    else if ((at(0) == 'o' || at(0) == 'x') && body(1)) { first = at(0) == 'o' ? Head::Circle : Head::Cross; sc.i++; }
    // "-- text -->", "== text ==>", "-. text .->": the label runs to the
    // link's second half.
    auto labelTo = [&](std::string_view close, const char* form) {
      size_t end = sc.s.find(close, sc.i);
      if (end == std::string_view::npos) return fail("An edge label is not closed", std::string("Write ") + form + " or A -->|label| B.");
      e.label = trim(sc.s.substr(sc.i, end - sc.i));
      sc.i = end;
      return true;
    };
    // After "--" or "==" with no mark, the link's second half follows the
    // label: "-- text -->", "== text ==>".
    auto closeLabelled = [&](char c, size_t count, const char* form) {
      e.head = head();
      // "-->" has its mark and "---" is longer than two, so both are complete. Only a bare "--"
      // opens a label.
      if (e.head != Head::None || count != 2) return true;
      if (!labelTo(std::string(2, c), form)) return false;
      run(c);
      // The second half decides the head: "-- text -->" gets a point, "-- text ---" none.
      e.head = head();
      return true;
    };
    if (at(0) == '-') {
      size_t dashes = run('-');
      if (dashes == 1 && at(0) == '.') {
        size_t dots = run('.');
        size_t tail = run('-');
        e.stroke = Stroke::Dotted;
        e.head = head();
        // "-.-" and "-.->" have a dash after the dots and are complete. No dash and no mark, as in
        // "-. text .->", means that a label comes next.
        if (tail == 0 && e.head == Head::None) {
          if (dots > 1) return fail("A dotted edge ends with -.- or -.->", "Write -.-> for a dotted arrow.");
          // Searches for ".-" and not a single dot, so a label may contain dots: "-. v1.2 .->"
          // reads as v1.2.
          if (!labelTo(".-", "A -. label .-> B")) return false;
          run('.');
          if (run('-') == 0) return fail("A dotted edge ends with -.- or -.->", "Write -.-> for a dotted arrow.");
          e.head = head();
        }
      } else if (dashes < 2) {
        // A single dash is not a link. The scanner goes back and statement() reports the text as
        // unexpected.
        return none();
      } else if (!closeLabelled('-', dashes, "A -- label --> B")) {
        return false;
      }
    } else if (at(0) == '=') {
      size_t eq = run('=');
      if (eq < 2) return none();
      e.stroke = Stroke::Thick;
      if (!closeLabelled('=', eq, "A == label ==> B")) return false;
    } else if (at(0) == '~') {
      // Takes three or more tildes; these links have no mark and are kept for the ranking alone.
      if (run('~') < 3) return none();
      e.stroke = Stroke::Invisible;
      e.head = Head::None;
    } else {
      return none();
    }
    if (first != Head::None) {
      // The opening mark was read before the line, so it can be compared only now: "<-->" passes,
      // "<---" and "<--x" fail.
      if (e.head != first) return fail("A two-way edge needs the same mark at both ends", "Write A <--> B, A o--o B or A x--x B.");
      e.both = true;
    }
    found = true;
    sc.skip();
    // A label between bars replaces one already read from within the link.
    if (sc.take("|")) {
      size_t end = sc.s.find('|', sc.i);
      if (end == std::string_view::npos) return fail("An edge label is not closed", "Write the label between two bars: A -->|yes| B.");
      e.label = trim(sc.s.substr(sc.i, end - sc.i));
      sc.i = end + 1;
    }
    return true;
  }

  // Reads a chain such as A --> B --> C. Each group is linked to the one before it, and a
  // statement with no link simply declares its nodes.
  bool statement(std::string_view text) {
    Scanner sc{text};
    std::vector<std::string> from, to;
    if (!readGroup(sc, from)) return false;
    for (;;) {
      // A fresh edge for each link, so label and stroke do not carry over along a chain.
      Edge e;
      bool found = false;
      if (!readLink(sc, e, found)) return false;
      if (!found) break;
      // Checked before readGroup, so that an unfinished edge gets this message and not the one for
      // a missing node name.
      if (sc.done()) return fail("An edge needs a node after it", "Finish the edge with a node: A --> B.");
      if (!readGroup(sc, to)) return false;
      // Each node on the left is joined to each on the right: A & B --> C & D makes four edges,
      // A-C, A-D, B-C and B-D.
      for (const auto& a : from)
        for (const auto& b : to) {
          Edge one = e;
          one.from = a;
          one.to = b;
          f.edges.push_back(std::move(one));
        }
      // The group just read becomes the start of the next link in the chain.
      from = to;
    }
    if (!sc.done()) return fail("Unexpected text “" + trim(text.substr(sc.i, 24)) + "”");
    return true;
  }
};

// The statements of a line: split at ";" outside labels and quotes.
std::vector<std::string_view> statements(std::string_view line) {
  // Views into `line`, which must outlive them. There is at least one entry, since the text after
  // the last ";" is added even when empty; the header code relies on that for parts[0].
  std::vector<std::string_view> out;
  int depth = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    // Quotes are tracked apart from brackets, so A["x) ; y"]; B is split only at the second ";".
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

// Covers the characters that matter in both text and quoted attributes, so one function serves
// both. Going character by character keeps the "&" of an added entity from being escaped again.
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

// One decimal at most, to keep the SVG short: 12.25 becomes "12.3" and 40.0 becomes "40".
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

// Shapes that the layout gives equal sides and edgeEnd treats as circles.
bool round(Shape s) { return s == Shape::Circle || s == Shape::DoubleCircle; }

// These names are part of the JSON that flowchartValue hands out, so changing one changes that
// output.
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
    case Shape::Cylinder: return "cylinder";
    case Shape::LeanRight: return "lean-right";
    case Shape::LeanLeft: return "lean-left";
    case Shape::Trapezoid: return "trapezoid";
    case Shape::InvTrapezoid: return "inv-trapezoid";
    case Shape::DoubleCircle: return "double-circle";
  }
  return "rect";
}

}  // namespace

// The message appears both at the top and inside the list, so a reader may use either. An empty
// hint is left out.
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
  // Lines where the subgraphs still open began.
  std::vector<int> open;
  // "<=" admits the position right after the last newline. `pos` becomes end + 1 each time, so it
  // passes the size after the last line and ends the loop.
  while (pos <= source.size()) {
    size_t end = source.find('\n', pos);
    lineNo++;
    p.line = lineNo;
    // A quoted label may run over lines: the statement goes on to the line
    // that closes it.
    int extra = 0;
    // Comment lines are recognised before quotes are counted; otherwise a single quote mark in a
    // comment would pull the following lines into it.
    const bool comment = trim(source.substr(pos, (end == std::string_view::npos ? source.size() : end) - pos)).starts_with("%%");
    // An odd count of quotes means one is still open, so the line is extended to the next newline
    // and counted again.
    while (!comment && end != std::string_view::npos && std::count(source.begin() + pos, source.begin() + end, '"') % 2 == 1) {
      end = source.find('\n', end + 1);
      extra++;
    }
    if (end == std::string_view::npos) end = source.size();
    // Owns the text that `parts` points into, so it has to live until the statements are read.
    std::string line = trim(source.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.starts_with("%%")) continue;
    std::vector<std::string_view> parts = statements(line);
    size_t first = 0;
    // The first line that is neither blank nor a comment must be the header. Its first statement
    // is used up here, so in "graph LR; A-->B" the edge is read from part 1.
    if (!header) {
      std::string headText = trim(parts[0]);
      std::string_view l = headText;
      std::string word = trim(l.substr(0, l.find_first_of(" \t")));
      if (word != "flowchart" && word != "graph" && word != "flowchart-elk") {
        p.fail("Unknown diagram type “" + word + "”", "Start the source with “flowchart LR” or “graph TD”.");
        return Err{failureText(failure)};
      }
      std::string dir = trim(l.substr(word.size()));
      if (dir.empty()) dir = "TB";
      // TD is stored as TB, so the layout has only four directions to tell apart.
      if (dir == "TD") dir = "TB";
      if (dir != "TB" && dir != "BT" && dir != "LR" && dir != "RL") {
        p.fail("Unknown direction “" + dir + "”", "Use TB, TD, BT, LR or RL.");
        return Err{failureText(failure)};
      }
      f.direction = dir;
      header = true;
      first = 1;
    }
    for (size_t k = first; k < parts.size(); k++) {
      std::string st = trim(parts[k]);
      if (st.empty()) continue;
      std::string_view l = st;
      if (startsWord(l, "subgraph")) {
        // Only the opening line is remembered, for matching "end" and for the error. The name is
        // dropped, and nodes inside are added to the chart like any others.
        open.push_back(lineNo);
        continue;
      }
      if (startsWord(l, "end")) {
        // "end" must stand alone and close something. No statement can therefore begin with a node
        // called end.
        if (trim(l.substr(3)).size() || open.empty()) {
          p.fail(open.empty() ? "“end” closes no subgraph" : "Unexpected text after “end”", "Open a subgraph above it with “subgraph Name”, or remove it.");
          return Err{failureText(failure)};
        }
        open.pop_back();
        continue;
      }
      // Styling lines draw nothing of their own here.
      if (startsWord(l, "classDef") || startsWord(l, "class") || startsWord(l, "style") || startsWord(l, "linkStyle") ||
          startsWord(l, "click") || startsWord(l, "direction"))
        continue;
      if (!p.statement(st)) return Err{failureText(failure)};
    }
    // Added after the statements are read, so that an error in a statement spread over several
    // lines reports the line where it starts.
    lineNo += extra;
  }
  if (!header) {
    failure = {0, "The diagram is empty", "Start with “flowchart LR” and a first node, like A[Idea]."};
    return Err{failureText(failure)};
  }
  if (!open.empty()) {
    // The innermost subgraph still open is the one reported.
    failure = {open.back(), "This subgraph is not closed", "Close it with “end” on a line of its own."};
    return Err{failureText(failure)};
  }
  return f;
}

// Nodes and edges keep the order in which they were read.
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
    o.set("stroke", e.stroke == Stroke::Dotted ? "dotted" : e.stroke == Stroke::Thick ? "thick" : e.stroke == Stroke::Invisible ? "invisible" : "solid");
    // True for circle and cross marks too, not just for a point; `head` tells them apart.
    o.set("arrow", e.head != Head::None);
    o.set("head", e.head == Head::Point ? "point" : e.head == Head::Circle ? "circle" : e.head == Head::Cross ? "cross" : "none");
    o.set("both", e.both);
    edges.push(std::move(o));
  }
  v.set("nodes", std::move(nodes));
  v.set("edges", std::move(edges));
  return v;
}

// Works in four steps: drop the edges that close cycles, rank nodes by longest path, order each
// layer to bring neighbours together, then turn ranks and places into coordinates. All directions
// are first laid out as LR or TB, and RL and BT are mirrored at the end.
Layout layoutFlowchart(const Flowchart& f) {
  const size_t n = f.nodes.size();
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < n; i++) at[f.nodes[i].id] = i;
  std::vector<std::vector<size_t>> out(n), in(n);
  // Edges that close a cycle are left out of the ranking (found by a
  // depth-first walk from each node in the order given).
  std::vector<int> state(n, 0);
  // Holds node pairs, not edges, so parallel edges between the same two nodes are dropped
  // together.
  std::set<std::pair<size_t, size_t>> back;
  std::vector<std::vector<size_t>> adj(n);
  for (const auto& e : f.edges) adj[at[e.from]].push_back(at[e.to]);
  for (size_t s = 0; s < n; s++) {
    if (state[s]) continue;
    // An explicit stack of node and next-neighbour index, so a long chain can't exhaust the call
    // stack.
    std::vector<std::pair<size_t, size_t>> stack{{s, 0}};
    state[s] = 1;
    while (!stack.empty()) {
      auto& [u, k] = stack.back();
      if (k < adj[u].size()) {
        // `k` is stepped before the push below, which may move the stack's storage and leave `u`
        // and `k` dangling.
        size_t v = adj[u][k++];
        // State 1 means the node is still on the walk's path, so this edge leads back to it. In A
        // --> B --> C --> A that is C to A. State 2 nodes are finished and close no cycle.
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
  // Parallel edges are counted once each here and taken off once each below, so the two must use
  // the same lists.
  for (size_t v = 0; v < n; v++) indeg[v] = int(in[v].size());
  std::vector<size_t> queue;
  for (size_t v = 0; v < n; v++) if (!indeg[v]) queue.push_back(v);
  // A node is queued only when all its incoming edges are done, so its rank is final by the time
  // it is read. With cycles cut, every node gets queued.
  for (size_t qi = 0; qi < queue.size(); qi++) {
    size_t u = queue[qi];
    for (size_t v : out[u]) {
      // The longest path wins: with A --> B --> C and A --> C, C gets rank 2, so both edges run
      // forward.
      rank[v] = std::max(rank[v], rank[u] + 1);
      if (--indeg[v] == 0) queue.push_back(v);
    }
  }
  // Stays 0 for a chart without nodes, and the loops over layers then do nothing.
  int layers = 0;
  for (int r : rank) layers = std::max(layers, r + 1);
  std::vector<std::vector<size_t>> layer(layers);
  for (size_t v = 0; v < n; v++) layer[rank[v]].push_back(v);
  // Two sweeps of barycentres order each layer by its neighbours' places.
  std::vector<double> place(n);
  for (auto& l : layer) for (size_t k = 0; k < l.size(); k++) place[l[k]] = double(k);
  for (int pass = 0; pass < 4; pass++) {
    bool down = pass % 2 == 0;
    // Forward passes start at the second layer and backward ones at the last but one, since each
    // needs the neighbours on the side it comes from.
    for (int li = down ? 1 : layers - 2; down ? li < layers : li >= 0; li += down ? 1 : -1) {
      auto& l = layer[li];
      std::vector<std::pair<double, size_t>> keyed;
      for (size_t v : l) {
        const auto& nb = down ? in[v] : out[v];
        double sum = 0;
        for (size_t u : nb) sum += place[u];
        // The mean of the neighbours' places: neighbours at 0 and 3 give 1.5. A node with none
        // keeps its place as its key. Neighbours can be more than one layer away.
        keyed.push_back({nb.empty() ? place[v] : sum / double(nb.size()), v});
      }
      // Stable, so nodes with equal keys keep their order and the drawing is the same each time.
      std::stable_sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
      // Places are updated at once, because the next layer in this pass is ordered by them.
      for (size_t k = 0; k < keyed.size(); k++) { l[k] = keyed[k].second; place[l[k]] = double(k); }
    }
  }
  // Sizes: about 7.5 px a character at 14 px.
  std::vector<double> w(n), h(n);
  for (size_t v = 0; v < n; v++) {
    const Node& nd = f.nodes[v];
    // Ten characters give 108; three would give 54.8 and are raised to 72.
    w[v] = std::max(72.0, double(glyphs(nd.label)) * 7.6 + 32);
    h[v] = 42;
    // A diamond has less room for text near its corners, so it is made wider and taller than a box
    // with the same label.
    if (nd.shape == Shape::Diamond) { w[v] *= 1.4; h[v] = 64; }
    if (round(nd.shape)) { w[v] = h[v] = std::max(w[v], 56.0); }
  }
  const bool horizontal = f.direction == "LR" || f.direction == "RL";
  const double gapMain = 56, gapCross = 28, margin = 16;
  // Along the flow: each layer as deep as its deepest node.
  std::vector<double> depth(layers, 0), cross(layers, 0);
  for (int li = 0; li < layers; li++)
    for (size_t v : layer[li]) {
      depth[li] = std::max(depth[li], horizontal ? w[v] : h[v]);
      // Adds a gap after every node, one more than needed. It is taken off again wherever `cross`
      // is used: two nodes 42 high sum to 140 and span 112.
      cross[li] += (horizontal ? h[v] : w[v]) + gapCross;
    }
  double widest = 0;
  for (double x : cross) widest = std::max(widest, x - gapCross);
  std::vector<double> cx(n), cy(n);
  double along = margin;
  for (int li = 0; li < layers; li++) {
    // Centres the layer on the widest one: with a widest span of 112, a single node of 42 starts
    // at 16 + 35 = 51.
    double across = margin + (widest - (cross[li] - gapCross)) / 2;
    for (size_t v : layer[li]) {
      double size = horizontal ? h[v] : w[v];
      // Nodes are centred within their layer's depth, so small and large ones share a centre line.
      double a = along + depth[li] / 2, b = across + size / 2;
      cx[v] = horizontal ? a : b;
      cy[v] = horizontal ? b : a;
      across += size + gapCross;
    }
    along += depth[li] + gapMain;
  }
  // The loop has added a gap after the last layer; the margin takes its place.
  double total = along - gapMain + margin;
  double W = horizontal ? total : widest + margin * 2, H = horizontal ? widest + margin * 2 : total;
  // Without nodes the sum above would be negative (16 - 56 + 16), so the size is set to the
  // margins alone.
  if (n == 0) W = H = 2 * margin;
  // Mirroring moves only the centres. The sizes and the total stay the same.
  if (f.direction == "RL") for (size_t v = 0; v < n; v++) cx[v] = W - cx[v];
  if (f.direction == "BT") for (size_t v = 0; v < n; v++) cy[v] = H - cy[v];
  return {std::move(cx), std::move(cy), std::move(w), std::move(h), W, H};
}

// Finds where the line from a node's centre toward `tx, ty` leaves the node; `t` is the fraction
// of the way to the target.
std::pair<double, double> edgeEnd(const Flowchart& f, const Layout& lay, size_t v, double tx, double ty) {
  const auto &cx = lay.cx, &cy = lay.cy, &w = lay.w, &h = lay.h;
  double dx = tx - cx[v], dy = ty - cy[v];
  // Coinciding centres give no direction, as for a loop; flowchartSvg draws a loop's path without
  // using this point.
  if (dx == 0 && dy == 0) return {cx[v], cy[v]};
  // The floor avoids dividing by zero on a level or upright line; the huge quotient then loses to
  // the other side in the minimum.
  double sx = (w[v] / 2) / std::max(std::fabs(dx), 1e-9), sy = (h[v] / 2) / std::max(std::fabs(dy), 1e-9);
  double t = std::min(sx, sy);
  // A diamond's rim is where |x|/hw + |y|/hh reaches 1: half width 50 and a target 100 to the
  // right give 0.5. Round shapes use the same formula stretched by 1.2, which approximates the
  // circle.
  if (f.nodes[v].shape == Shape::Diamond || round(f.nodes[v].shape)) t = 1 / (std::fabs(dx) / (w[v] / 2) + std::fabs(dy) / (h[v] / 2)) * (round(f.nodes[v].shape) ? 1.2 : 1);
  // Keeps the end from going past the target when the target lies within the shape.
  t = std::min(t, 1.0);
  return {cx[v] + dx * t, cy[v] + dy * t};
}

// Draws the edges first and the nodes over them. Ids, labels and colours pass through escapeXml,
// since they are the caller's text and could otherwise break the markup.
std::string flowchartSvg(const Flowchart& f, const SvgColours& c) {
  const size_t n = f.nodes.size();
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < n; i++) at[f.nodes[i].id] = i;
  const Layout lay = layoutFlowchart(f);
  const auto &cx = lay.cx, &cy = lay.cy, &w = lay.w, &h = lay.h;
  const double W = lay.width, H = lay.height;
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + num(W) + " " + num(H) + "\" width=\"" + num(W) + "\" height=\"" + num(H) +
                  "\" role=\"img\" font-family=\"system-ui, sans-serif\" font-size=\"14\">";
  const std::string line = escapeXml(c.line);
  // "auto-start-reverse" turns the marker round at the start of a line, so one definition serves
  // both ends of a two-way edge.
  auto marker = [&](const char* id, const std::string& body) {
    return std::string("<marker id=\"") + id + "\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"8\" markerHeight=\"8\" orient=\"auto-start-reverse\">" + body + "</marker>";
  };
  s += "<defs>" + marker("fg-arrow", "<path d=\"M0 0L10 5L0 10z\" fill=\"" + line + "\"/>") +
       marker("fg-circle", "<circle cx=\"5\" cy=\"5\" r=\"4\" fill=\"" + line + "\"/>") +
       marker("fg-cross", "<path d=\"M1 1L9 9M9 1L1 9\" stroke=\"" + line + "\" stroke-width=\"2\"/>") + "</defs>";
  auto rim = [&](size_t v, double tx, double ty) { return edgeEnd(f, lay, v, tx, ty); };
  for (const auto& e : f.edges) {
    // An invisible link only shapes the layout.
    if (e.stroke == Stroke::Invisible) continue;
    size_t a = at[e.from], b = at[e.to];
    const char* mark = e.head == Head::Point ? "url(#fg-arrow)" : e.head == Head::Circle ? "url(#fg-circle)" : e.head == Head::Cross ? "url(#fg-cross)" : nullptr;
    auto [x1, y1] = rim(a, cx[b], cy[b]);
    auto [x2, y2] = rim(b, cx[a], cy[a]);
    // A loop leaves the middle of the right side and curves back to a point a quarter of the
    // height lower, 10.5 for a node 42 high.
    std::string d = a == b ? "M" + num(cx[a] + w[a] / 2) + " " + num(cy[a]) + "c30 -30 30 30 0 " + num(h[a] / 4)
                           : "M" + num(x1) + " " + num(y1) + "L" + num(x2) + " " + num(y2);
    s += "<path class=\"fg-edge\" data-from=\"" + escapeXml(e.from) + "\" data-to=\"" + escapeXml(e.to) + "\" d=\"" + d + "\" fill=\"none\" stroke=\"" + escapeXml(c.line) +
         "\" stroke-width=\"" + (e.stroke == Stroke::Thick ? "3" : "1.5") + "\"" + (e.stroke == Stroke::Dotted ? " stroke-dasharray=\"4 4\"" : "") +
         (mark ? std::string(" marker-end=\"") + mark + "\"" : "") + (mark && e.both ? std::string(" marker-start=\"") + mark + "\"" : "") + "/>";
    if (!e.label.empty()) {
      double mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
      // Estimated at 7 px a character plus padding, since no font is measured here: five
      // characters give 45.
      double lw = double(glyphs(e.label)) * 7 + 10;
      // The pale box covers the line behind the label so that the text stays readable.
      s += "<rect x=\"" + num(mx - lw / 2) + "\" y=\"" + num(my - 10) + "\" width=\"" + num(lw) + "\" height=\"20\" rx=\"4\" fill=\"#ffffff\" fill-opacity=\"0.85\"/>";
      s += "<text x=\"" + num(mx) + "\" y=\"" + num(my) + "\" text-anchor=\"middle\" dominant-baseline=\"central\" font-size=\"12\" fill=\"" + escapeXml(c.text) + "\">" +
           escapeXml(e.label) + "</text>";
    }
  }
  for (size_t v = 0; v < n; v++) {
    const Node& nd = f.nodes[v];
    double x = cx[v] - w[v] / 2, y = cy[v] - h[v] / 2;
    std::string paint = "fill=\"" + escapeXml(c.fill) + "\" stroke=\"" + escapeXml(c.stroke) + "\" stroke-width=\"1.5\"";
    // The group carries the node's id, as the edge paths carry theirs in data-from and data-to, so
    // drawn parts can be matched to the chart.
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
        // The slanted ends reach in by half the height, which makes them 45 degrees.
        double k = h[v] / 2;
        s += "<polygon points=\"" + num(x + k) + "," + num(y) + " " + num(x + w[v] - k) + "," + num(y) + " " + num(x + w[v]) + "," + num(cy[v]) + " " + num(x + w[v] - k) + "," +
             num(y + h[v]) + " " + num(x + k) + "," + num(y + h[v]) + " " + num(x) + "," + num(cy[v]) + "\" " + paint + "/>";
        break;
      }
      case Shape::Asymmetric:
        // The fifth point lies 12 inside the left edge and cuts the notch.
        s += "<polygon points=\"" + num(x) + "," + num(y) + " " + num(x + w[v]) + "," + num(y) + " " + num(x + w[v]) + "," + num(y + h[v]) + " " + num(x) + "," + num(y + h[v]) + " " +
             num(x + 12) + "," + num(cy[v]) + "\" " + paint + "/>";
        break;
      case Shape::DoubleCircle:
        s += "<circle cx=\"" + num(cx[v]) + "\" cy=\"" + num(cy[v]) + "\" r=\"" + num(w[v] / 2) + "\" " + paint + "/>";
        // The inner ring has no fill, so it does not cover the outer circle's paint.
        s += "<circle cx=\"" + num(cx[v]) + "\" cy=\"" + num(cy[v]) + "\" r=\"" + num(w[v] / 2 - 4) + "\" fill=\"none\" stroke=\"" + escapeXml(c.stroke) + "\" stroke-width=\"1.5\"/>";
        break;
      case Shape::LeanRight:
      case Shape::LeanLeft:
      case Shape::Trapezoid:
      case Shape::InvTrapezoid: {
        // Top-left, top-right, bottom-right and bottom-left corners across.
        const double k = 12, L = x, R = x + w[v];
        // Starts from the full box and moves in two corners by `k`. Both leaning shapes move one
        // at the top and one at the bottom; the trapezoids move both on the same side, the top for
        // a plain one and the bottom for an inverted one.
        double tl = L, tr = R, br = R, bl = L;
        if (nd.shape == Shape::LeanRight) tl = L + k, br = R - k;
        if (nd.shape == Shape::LeanLeft) tr = R - k, bl = L + k;
        if (nd.shape == Shape::Trapezoid) tl = L + k, tr = R - k;
        if (nd.shape == Shape::InvTrapezoid) br = R - k, bl = L + k;
        s += "<polygon points=\"" + num(tl) + "," + num(y) + " " + num(tr) + "," + num(y) + " " + num(br) + "," + num(y + h[v]) + " " + num(bl) + "," + num(y + h[v]) + "\" " +
             paint + "/>";
        break;
      }
      default: {
        // Half the height gives a stadium fully round ends. Shapes without a case of their own are
        // drawn as boxes too, with a radius of 2 unless chosen here.
        double r = nd.shape == Shape::Round || nd.shape == Shape::Cylinder ? 8 : nd.shape == Shape::Stadium ? h[v] / 2 : 2;
        s += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w[v]) + "\" height=\"" + num(h[v]) + "\" rx=\"" + num(r) + "\" " + paint + "/>";
        if (nd.shape == Shape::Subroutine)
          s += "<path d=\"M" + num(x + 8) + " " + num(y) + "v" + num(h[v]) + "M" + num(x + w[v] - 8) + " " + num(y) + "v" + num(h[v]) + "\" stroke=\"" + escapeXml(c.stroke) + "\"/>";
      }
    }
    // The label comes after the shape within the group, so the shape's fill does not hide it.
    s += "<text x=\"" + num(cx[v]) + "\" y=\"" + num(cy[v]) + "\" text-anchor=\"middle\" dominant-baseline=\"central\" fill=\"" + escapeXml(c.text) + "\">" + escapeXml(nd.label) + "</text></g>";
  }
  s += "</svg>";
  return s;
}

}  // namespace fg::render::diagrams

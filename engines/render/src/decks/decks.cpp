/*
 * Reads deck and canvas JSON to give their visible words as plain text, and looks for an empty
 * place on a slide. Small readers at the top turn a missing or mistyped field into a fallback, so
 * errors come only from a missing main list, a box list of the wrong type or an unusable size.
 * Both text functions collect their lines through one helper that drops empty ones. Nothing is
 * kept between calls.
 */
#include "decks/decks.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "diagrams/flowchart.hpp"

namespace fg::render::decks {
namespace {

double number(const Value& v, std::string_view key, double fallback) {
  const Value* m = json::get(v, key);
  return m && m->is_number() && std::isfinite(m->as_double()) ? m->as_double() : fallback;
}

std::string text(const Value& v, std::string_view key) {
  const Value* m = json::getString(v, key);
  return m ? m->as_string() : std::string();
}

// The pointer refers into v, so it is valid only as long as v lives and is not changed.
const json::Array* list(const Value& v, std::string_view key) {
  const Value* m = json::get(v, key);
  return m && m->is_array() ? &m->as_array() : nullptr;
}

void addLine(std::string& out, std::string_view line) {
  if (line.empty()) return;
  // Text that already ends in a newline gets no second one, so the blank line stays a mark between
  // slides.
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += line;
}

}  // namespace

Result<std::string> deckToText(const Value& deck) {
  const json::Array* slides = list(deck, "slides");
  if (!slides) return Err{"deck: `slides` must be a list"};
  std::string out;
  bool first = true;
  for (const Value& slide : *slides) {
    std::string words;
    if (const json::Array* els = list(slide, "elements")) {
      for (const Value& el : *els) {
        std::string kind = text(el, "kind");
        if (kind == "text") addLine(words, text(el, "text"));
        if (kind == "diagram") {
          diagrams::Diagnostic failure;
          auto chart = diagrams::parseFlowchart(text(el, "source"), failure);
          // A diagram that does not parse adds no words, and the rest of the deck is still read.
          if (chart.ok())
            for (const auto& n : chart.value().nodes) addLine(words, n.label);
        }
      }
    }
    // A flag is used instead of testing out for emptiness, so a wordless first slide keeps its
    // separator and slides can still be counted.
    if (!first) out += "\n\n";
    first = false;
    out += words;
  }
  return out;
}

Result<std::string> canvasSearchText(const Value& canvas) {
  const json::Array* elements = list(canvas, "elements");
  if (!elements) return Err{"canvas: `elements` must be a list"};
  std::vector<std::string> pages;
  if (const json::Array* ps = list(canvas, "pages"))
    for (const Value& p : *ps) pages.push_back(text(p, "id"));
  std::string out;
  auto pageText = [&](const std::string* page) {
    for (const Value& el : *elements)
      if (text(el, "kind") == "text" && (!page || text(el, "pageId") == *page)) addLine(out, text(el, "text"));
  };
  if (pages.empty()) pageText(nullptr);
  // Pages are taken in their listed order. Once there are pages, text whose pageId matches none of
  // them is left out.
  for (const auto& p : pages) pageText(&p);
  return out;
}

Result<std::optional<Rect>> freeRect(const Value& slide, const Value& boxes, double width, double height, double gap) {
  // Written as !(width > 0) so that NaN is refused along with zero and negative sizes.
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return Err{"slide free rect: the size wanted must be positive"};
  if (!std::isfinite(gap) || gap < 0) gap = 0;
  const double W = number(slide, "width", 1920), H = number(slide, "height", 1080), pad = std::max(0.0, number(slide, "padding", 0));
  std::vector<Rect> taken;
  if (!boxes.is_null()) {
    if (!boxes.is_array()) return Err{"slide free rect: the boxes must be a list"};
    for (const Value& b : boxes.as_array()) {
      double w = number(b, "width", number(b, "w", 0)), h = number(b, "height", number(b, "h", 0));
      taken.push_back({number(b, "x", 0), number(b, "y", 0), w, h});
    }
  }
  // The first free place must touch the padding or lie just past a box's right or bottom edge, so
  // only those positions are tried. A box of 100 by 50 at 0, 0 with gap 10 and no padding gives x
  // 0 and 110, y 0 and 60; a 200 by 100 request lands at 110, 0.
  std::vector<double> xs{pad}, ys{pad};
  for (const Rect& r : taken) {
    xs.push_back(r.x + r.width + gap);
    ys.push_back(r.y + r.height + gap);
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  auto clear = [&](double x, double y) {
    if (x < pad || y < pad || x + width > W - pad + 1e-9 || y + height > H - pad + 1e-9) return false;
    // The comparisons are strict, so a box exactly gap away does not collide; otherwise the
    // candidates taken from its own edges would be rejected.
    for (const Rect& r : taken)
      if (x < r.x + r.width + gap && r.x < x + width + gap && y < r.y + r.height + gap && r.y < y + height + gap) return false;
    return true;
  };
  for (double y : ys)
    for (double x : xs)
      if (clear(x, y)) return std::optional<Rect>(Rect{x, y, width, height});
  return std::optional<Rect>();
}

}  // namespace fg::render::decks

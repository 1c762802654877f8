/*
 * Turns a page value into an HTML document or plain text. Both entry points first run the input
 * through readPage and walk only its result, so the helpers may rely on the document, its content
 * list and each atom's attributes being there. Atoms are written kind by kind, for HTML through
 * Writer and its one growing string; the other nodes go to the text serializers. An error from
 * readPage or a serializer ends the call, while a theme that cannot be built only leaves the
 * colours out.
 */
#include "pages/html.hpp"

#include <cmath>
#include <cstdio>

#include "pages/page.hpp"
#include "text/tiptap.hpp"
#include "themes/themes.hpp"

namespace fg::render::pages {
namespace {

using text::escapeAttribute;
using text::escapeText;

// A missing or non-string field reads as empty. The view borrows from v, so v must outlive it.
std::string_view textOf(const Value& v, std::string_view key) {
  const Value* m = json::getString(v, key);
  return m ? std::string_view(m->as_string()) : std::string_view();
}

const Value& listOf(const Value& v, std::string_view key) {
  // Static, so the returned reference stays valid after the call; a missing or non-list field then
  // loops zero times.
  static const Value kEmpty = Value::array();
  const Value* l = json::get(v, key);
  return l && l->is_array() ? *l : kEmpty;
}

class Writer {
 public:
  std::string out;

  void tag(std::string_view name, std::string_view cls, std::string_view text) {
    // Empty text writes no element at all, so callers pass optional fields without testing them.
    if (text.empty()) return;
    out += '<', out += name;
    if (!cls.empty()) out += " class=\"", out += cls, out += '"';
    out += '>';
    // Line breaks the user typed stay line breaks.
    size_t start = 0;
    // Each line is escaped apart from the break between them, so the break stays markup while the
    // typed text does not.
    for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      escapeText(out, text.substr(start, nl - start));
      out += "<br>";
    }
    escapeText(out, text.substr(start));
    out += "</", out += name, out += '>';
  }

  void link(std::string_view href, std::string_view label, std::string_view cls = "") {
    out += "<a";
    if (!cls.empty()) out += " class=\"", out += cls, out += '"';
    out += " href=\"";
    // The address is filtered in its raw form and escaped afterwards. With no label, the address
    // itself becomes the visible text.
    escapeAttribute(out, text::allowedHref(href));
    out += "\" rel=\"noopener noreferrer\">";
    escapeText(out, label.empty() ? href : label);
    out += "</a>";
  }

  void image(const Value& b, std::string_view srcKey) {
    out += "<img src=\"";
    escapeAttribute(out, text::allowedHref(textOf(b, srcKey)));
    out += "\" alt=\"";
    escapeAttribute(out, textOf(b, "alt"));
    out += "\">";
  }

  void links(const Value& list) {
    if (list.as_array().empty()) return;
    out += "<ul class=\"fg-links\">";
    for (const Value& l : list.as_array()) {
      if (textOf(l, "value").empty()) continue;
      out += "<li>";
      std::string_view v = textOf(l, "value"), kind = textOf(l, "kind");
      std::string href(v);
      // The scheme is added only where it is lacking, and only to the target: a phone entry "555"
      // links to "tel:555" while its text stays 555 unless it has a label.
      if (kind == "email" && !v.starts_with("mailto:")) href = "mailto:" + href;
      else if (kind == "phone" && !v.starts_with("tel:")) href = "tel:" + href;
      link(href, textOf(l, "label").empty() ? v : textOf(l, "label"));
      out += "</li>";
    }
    out += "</ul>";
  }

  void price(const Value& v) {
    if (!v.is_number()) return;
    char buf[48];
    // Rounding first sends halves away from zero: 0.125 becomes 13 / 100 and prints 0.13, where
    // the format alone could print 0.12.
    std::snprintf(buf, sizeof buf, "%.2f", std::round(v.as_double() * 100) / 100);
    tag("span", "fg-price", buf);
  }

  void atom(std::string_view id, std::string_view kind, const Value& b) {
    // The theme has no place in the body; toHtml puts its colours in the head.
    if (kind == "theme") return;
    out += "<section class=\"fg-block fg-block-";
    // The kind goes in as it is because readPage accepts only names from its fixed table; the id
    // is free text and is escaped.
    out += kind;
    out += "\" data-block-id=\"";
    escapeAttribute(out, id);
    out += "\">";
    if (kind == "header") {
      out += "<header>";
      tag("h1", "", textOf(b, "name"));
      tag("p", "fg-tagline", textOf(b, "tagline"));
      tag("p", "fg-location", textOf(b, "location"));
      tag("address", "", textOf(b, "address"));
      links(listOf(b, "links"));
      out += "</header>";
    } else if (kind == "text") {
      std::string_view style = textOf(b, "style"), c = textOf(b, "content");
      if (style == "title") tag("h1", "", c);
      else if (style == "heading") tag("h2", "", c);
      else if (style == "callout") tag("aside", "fg-callout", c);
      else tag("p", style == "muted" ? "fg-muted" : "", c);
    } else if (kind == "inventory") {
      // Prices show unless showPrices is exactly false: a missing, null or text value counts as
      // yes.
      bool prices = !json::get(b, "showPrices") || !json::get(b, "showPrices")->is_bool() || json::get(b, "showPrices")->as_bool();
      for (const Value& cat : listOf(b, "categories").as_array()) {
        tag("h2", "", textOf(cat, "name"));
        out += "<ul class=\"fg-items\">";
        for (const Value& item : listOf(cat, "items").as_array()) {
          out += "<li>";
          tag("span", "fg-item-name", textOf(item, "name"));
          if (prices && json::get(item, "price")) price(*json::get(item, "price"));
          tag("p", "", textOf(item, "description"));
          out += "</li>";
        }
        out += "</ul>";
      }
    } else if (kind == "schedule") {
      out += "<ul class=\"fg-slots\">";
      for (const Value& s : listOf(b, "slots").as_array()) {
        // Day "Mon", start "9:00" and end "12:00" give "Mon 9:00–12:00"; without a day the leading
        // space goes too.
        std::string label = std::string(textOf(s, "day"));
        if (!label.empty()) label += " ";
        label += std::string(textOf(s, "start")) + "–" + std::string(textOf(s, "end"));
        tag("li", "", label);
      }
      out += "</ul>";
      tag("p", "fg-pickup", textOf(b, "pickupInstructions"));
    } else if (kind == "links") {
      links(listOf(b, "links"));
    } else if (kind == "gallery") {
      for (const Value& img : listOf(b, "images").as_array()) {
        out += "<figure>";
        image(img, "src");
        tag("figcaption", "", textOf(img, "caption"));
        out += "</figure>";
      }
    } else if (kind == "faq") {
      for (const Value& q : listOf(b, "items").as_array()) {
        out += "<details>";
        tag("summary", "", textOf(q, "question"));
        tag("p", "", textOf(q, "answer"));
        out += "</details>";
      }
    } else if (kind == "image") {
      if (!textOf(b, "src").empty()) {
        out += "<figure>";
        image(b, "src");
        tag("figcaption", "", textOf(b, "title"));
        out += "</figure>";
      }
    } else if (kind == "action") {
      std::string_view action = textOf(b, "action");
      std::string href(textOf(b, "url"));
      // The phone and message actions build the address from the phone field and ignore url; other
      // actions use url.
      if (action == "phone") href = "tel:" + std::string(textOf(b, "phone"));
      else if (action == "message") href = "sms:" + std::string(textOf(b, "phone"));
      link(href, textOf(b, "label"), "fg-button fg-button-" + std::string(textOf(b, "style")));
    } else if (kind == "divider") {
      out += "<hr>";
    }
    // Kinds with no branch above, such as tasks or form, end as an empty section that still
    // carries its id.
    out += "</section>";
  }
};

// Dereferences without a test, so pass only a page from readPage, which sets both members.
const Value& contentOf(const Value& page) { return *json::get(*json::get(page, "doc"), "content"); }

// For atoms only: a text node may have no attrs, and the null pointer would be dereferenced.
const Value& attrsOf(const Value& node) { return *json::get(node, "attrs"); }

}  // namespace

Result<std::string> toHtml(const Value& input, std::string_view base) {
  FG_WASM_TRY(page, readPage(input));
  Writer w;
  w.out.reserve(4096);
  w.out += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
  std::string_view title = textOf(page, "title");
  escapeText(w.out, title.empty() ? std::string_view("Page") : title);
  w.out += "</title>";
  if (!base.empty()) {
    w.out += "<base href=\"";
    escapeAttribute(w.out, text::allowedHref(base));
    w.out += "\">";
  }
  if (auto def = themeDefinition(page); def.ok()) {
    w.out += "<style>:root{";
    for (const auto& [token, value] : def.value().find("colors")->as_object())
      w.out += themes::cssName(token), w.out += ':', w.out += value.as_string(), w.out += ';';
    w.out += "}</style>";
  }
  w.out += "</head><body><main>";
  for (const Value& node : contentOf(page).as_array()) {
    if (textOf(node, "type") != kAtomType) {
      FG_WASM_CHECK(text::appendNodeHtml(w.out, node));
      continue;
    }
    const Value& a = attrsOf(node);
    // readAtom always sets `block`, so find has something to return here.
    w.atom(textOf(a, "id"), textOf(a, "kind"), *a.find("block"));
  }
  w.out += "</main></body></html>";
  // The string is a member of w, not a local of its own, so without the move it would be copied.
  return std::move(w.out);
}

Result<std::string> toText(const Value& input) {
  FG_WASM_TRY(page, readPage(input));
  std::string out;
  // Joins the parts with one blank line and skips empty ones: name "Shop", no tagline and then
  // text "Hi" give Shop, a blank line and Hi.
  auto part = [&](std::string_view s) {
    if (s.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += s;
  };
  for (const Value& node : contentOf(page).as_array()) {
    if (textOf(node, "type") != kAtomType) {
      std::string t;
      FG_WASM_CHECK(text::appendNodeText(t, node));
      part(t);
      continue;
    }
    const Value& a = attrsOf(node);
    const Value& b = *a.find("block");
    std::string_view kind = textOf(a, "kind");
    // Kinds not listed, such as schedule, links or gallery, add nothing; an inventory gives its
    // item names without descriptions or prices.
    if (kind == "header") part(textOf(b, "name")), part(textOf(b, "tagline"));
    else if (kind == "text") part(textOf(b, "content"));
    else if (kind == "faq")
      for (const Value& q : listOf(b, "items").as_array()) part(textOf(q, "question")), part(textOf(q, "answer"));
    else if (kind == "inventory")
      for (const Value& c : listOf(b, "categories").as_array())
        for (const Value& i : listOf(c, "items").as_array()) part(textOf(i, "name"));
    else if (kind == "action") part(textOf(b, "label"));
  }
  return out;
}

}  // namespace fg::render::pages

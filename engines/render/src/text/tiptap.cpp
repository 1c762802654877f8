/*
 * Turns a rich-text JSON tree into HTML or plain text by recursive descent. For HTML, Html::node
 * picks the tag and hands a node's content either to children, for blocks, or to inline_, which
 * also opens and closes marks; output gathers in out_. Plain text goes through plain, which
 * carries a running block count to place separators. Link addresses pass allowedHref before they
 * are written. The whole-document functions call checkDoc first, while the appendNode pair starts
 * at depth 1, as if the node sat inside a document.
 */
#include "text/tiptap.hpp"

#include <algorithm>
#include <array>

namespace fg::render::text {

namespace {

using wasm::Status;

// Bounds the recursion of Html::node and plain. Depth 48 is still accepted, 49 is an error.
constexpr int kMaxDepth = 48;

// Angle brackets are escaped only in text and double quotes only in attributes, so attribute
// values must be written between double quotes. A no-break space is the two bytes C2 A0 in UTF-8;
// the extra ++i skips the second.
void escape(std::string& out, std::string_view s, bool attribute) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '&') out += "&amp;";
    else if (c == '<' && !attribute) out += "&lt;";
    else if (c == '>' && !attribute) out += "&gt;";
    else if (c == '"' && attribute) out += "&quot;";
    else if (uint8_t(c) == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) == 0xA0) out += "&nbsp;", ++i;
    else out.push_back(c);
  }
}

// Gives an empty view when there is no such string, so callers cannot tell missing from empty. The
// view must not outlive v.
std::string_view str(const Value& v, std::string_view key) {
  const Value* m = json::getString(v, key);
  return m ? std::string_view(m->as_string()) : std::string_view();
}

// A JSON null counts as absent, so callers fall back to their defaults.
const Value* attr(const Value& node, std::string_view key) {
  const Value* attrs = json::get(node, "attrs");
  const Value* v = attrs ? json::get(*attrs, key) : nullptr;
  return v && !v->is_null() ? v : nullptr;
}

// Marks in the schema's order, so nesting matches the editor's.
constexpr std::array<std::string_view, 6> kMarkOrder = {"link", "bold", "code", "italic", "strike", "underline"};

// -1 marks a type outside the list; sortedMarks drops those.
int markRank(std::string_view type) {
  auto it = std::find(kMarkOrder.begin(), kMarkOrder.end(), type);
  return it == kMarkOrder.end() ? -1 : int(it - kMarkOrder.begin());
}

// Whatever is not one of the five simple types is written as a link. That holds because
// sortedMarks lets through only types in kMarkOrder.
std::string openMark(const Value& m) {
  std::string_view type = str(m, "type");
  if (type == "bold") return "<strong>";
  if (type == "italic") return "<em>";
  if (type == "strike") return "<s>";
  if (type == "underline") return "<u>";
  if (type == "code") return "<code>";
  std::string out = "<a";
  // Read without attr, because null and missing differ here: a missing target gives _blank, while
  // null writes no target attribute.
  const Value* target = json::get(m, "attrs") ? json::get(*json::get(m, "attrs"), "target") : nullptr;
  if (!target) {
    out += " target=\"_blank\"";
  } else if (target->is_string()) {
    out += " target=\"";
    escapeAttribute(out, target->as_string());
    out += "\"";
  }
  const Value* rel = attr(m, "rel");
  out += " rel=\"";
  escapeAttribute(out, rel && rel->is_string() ? std::string_view(rel->as_string()) : "noopener noreferrer nofollow");
  out += "\"";
  if (const Value* cls = attr(m, "class"); cls && cls->is_string()) {
    out += " class=\"";
    escapeAttribute(out, cls->as_string());
    out += "\"";
  }
  const Value* href = attr(m, "href");
  out += " href=\"";
  // A missing, non-string or refused address still writes the attribute, as href="".
  escapeAttribute(out, allowedHref(href && href->is_string() ? std::string_view(href->as_string()) : ""));
  return out + "\">";
}

std::string closeMark(std::string_view type) {
  if (type == "bold") return "</strong>";
  if (type == "italic") return "</em>";
  if (type == "strike") return "</s>";
  if (type == "underline") return "</u>";
  if (type == "code") return "</code>";
  return "</a>";
}

std::vector<Value> sortedMarks(const Value& node) {
  std::vector<Value> marks;
  if (const Value* ms = json::get(node, "marks"); ms && ms->is_array())
    for (const Value& m : ms->as_array())
      if (markRank(str(m, "type")) >= 0) marks.push_back(m);
  // Stable, so two marks of the same type keep the order they had in the document.
  std::stable_sort(marks.begin(), marks.end(),
                   [](const Value& a, const Value& b) { return markRank(str(a, "type")) < markRank(str(b, "type")); });
  return marks;
}

class Html {
 public:
  // Writes one node that is not text. On an error out_ is left half written, so callers must
  // discard the object.
  Status node(const Value& n, int depth) {
    if (depth > kMaxDepth) return Err{"rich text: nested too deeply"};
    if (!n.is_object()) return Err{"rich text: every node must be an object"};
    std::string_view type = str(n, "type");
    // inline_ writes text itself, so text arrives here only as a direct child of a block
    // container, such as a list item without a paragraph.
    if (type == "text") return Err{"rich text: text outside a block"};
    if (type == "hardBreak") return out_ += "<br>", wasm::okStatus();
    if (type == "horizontalRule") return out_ += "<hr>", wasm::okStatus();
    std::string tag, open;
    if (type == "doc") {
      return children(n, depth);
    } else if (type == "paragraph") {
      tag = "p";
    } else if (type == "heading") {
      const Value* l = attr(n, "level");
      auto level = l ? json::safeInteger(*l) : std::nullopt;
      // A missing, non-integer or out-of-range level becomes h1: level 7 gives h1, not h6.
      tag = "h" + std::to_string(level && *level >= 1 && *level <= 6 ? *level : 1);
    } else if (type == "bulletList") {
      tag = "ul";
    } else if (type == "orderedList") {
      tag = "ol";
      const Value* s = attr(n, "start");
      // The start attribute is written only when it differs from HTML's default of 1.
      if (auto start = s ? json::safeInteger(*s) : std::nullopt; start && *start != 1) open = " start=\"" + std::to_string(*start) + "\"";
    } else if (type == "listItem") {
      tag = "li";
    } else if (type == "blockquote") {
      tag = "blockquote";
    } else if (type == "codeBlock") {
      // Two nested tags do not fit the single-tag path below, so this case writes its own and
      // returns.
      out_ += "<pre><code";
      if (const Value* lang = attr(n, "language"); lang && lang->is_string()) {
        out_ += " class=\"language-";
        escapeAttribute(out_, lang->as_string());
        out_ += "\"";
      }
      out_ += ">";
      FG_WASM_CHECK(inline_(n, depth));
      out_ += "</code></pre>";
      return wasm::okStatus();
    } else {
      // A node this serializer does not know keeps its content.
      return children(n, depth);
    }
    out_ += "<" + tag + open + ">";
    // Paragraphs and headings hold inline content; the other tags here hold blocks.
    bool textBlock = type == "paragraph" || type == "heading";
    FG_WASM_CHECK(textBlock ? inline_(n, depth) : children(n, depth));
    out_ += "</" + tag + ">";
    return wasm::okStatus();
  }

  std::string& text() { return out_; }

 private:
  Status children(const Value& n, int depth) {
    const Value* content = json::get(n, "content");
    if (!content) return wasm::okStatus();
    if (!content->is_array()) return Err{"rich text: `content` must be a list"};
    for (const Value& c : content->as_array()) {
      FG_WASM_CHECK(node(c, depth + 1));
    }
    return wasm::okStatus();
  }

  // Inline content, with marks kept open across neighbours that share them.
  Status inline_(const Value& n, int depth) {
    const Value* content = json::get(n, "content");
    if (!content) return wasm::okStatus();
    if (!content->is_array()) return Err{"rich text: `content` must be a list"};
    std::vector<Value> active;
    for (const Value& c : content->as_array()) {
      if (!c.is_object()) return Err{"rich text: every node must be an object"};
      std::vector<Value> marks = sortedMarks(c);
      size_t keep = 0;
      while (keep < active.size() && keep < marks.size() && active[keep] == marks[keep]) ++keep;
      // Closed from the innermost outwards, which keeps the tags properly nested.
      while (active.size() > keep) {
        out_ += closeMark(str(active.back(), "type"));
        active.pop_back();
      }
      for (size_t i = keep; i < marks.size(); ++i) {
        out_ += openMark(marks[i]);
        active.push_back(marks[i]);
      }
      if (str(c, "type") == "text") escapeText(out_, str(c, "text"));
      else {
        // A line break lands here with its marks still open, so it stays inside them.
        FG_WASM_CHECK(node(c, depth + 1));
      }
    }
    while (!active.empty()) {
      out_ += closeMark(str(active.back(), "type"));
      active.pop_back();
    }
    return wasm::okStatus();
  }

  std::string out_;
};

// The count is shared by the whole walk, so each block after the first starts with a blank line,
// nested ones included: two paragraphs "a" and "b" give "a\n\nb". A doc node itself does not
// count. Content that is not a list is skipped here, where the HTML path reports an error.
Status plain(const Value& n, std::string& out, int& blocks, int depth) {
  if (depth > kMaxDepth) return Err{"rich text: nested too deeply"};
  if (!n.is_object()) return Err{"rich text: every node must be an object"};
  std::string_view type = str(n, "type");
  if (type == "text") return out += str(n, "text"), wasm::okStatus();
  if (type == "hardBreak") return out += "\n", wasm::okStatus();
  bool block = type != "doc";
  if (block && blocks++ > 0) out += "\n\n";
  const Value* content = json::get(n, "content");
  if (content && content->is_array())
    for (const Value& c : content->as_array()) {
      FG_WASM_CHECK(plain(c, out, blocks, depth + 1));
    }
  return wasm::okStatus();
}

Status checkDoc(const Value& doc) {
  if (!doc.is_object() || str(doc, "type") != "doc") return Err{"rich text: expected a document ({\"type\": \"doc\"})"};
  return wasm::okStatus();
}

}  // namespace

void escapeText(std::string& out, std::string_view s) { escape(out, s, false); }
void escapeAttribute(std::string& out, std::string_view s) { escape(out, s, true); }

// Judges a copy with spaces and control characters removed and letters lowered, so "java\nscript:"
// is seen as "javascript:". An accepted address is returned as it was given, not as the cleaned
// copy.
std::string allowedHref(std::string_view href) {
  std::string s;
  for (size_t i = 0; i < href.size(); ++i) {
    uint8_t c = uint8_t(href[i]);
    if (c <= 0x20) continue;
    s.push_back(char(c));
  }
  if (s.empty()) return "";
  std::string l = s;
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  for (std::string_view scheme : {"http:", "https:", "ftp:", "ftps:", "mailto:", "tel:", "callto:", "sms:", "cid:", "xmpp:"})
    if (l.starts_with(scheme)) return std::string(href);
  // A scheme begins with a letter, so "/x", "#top" or "?q=1" must be relative.
  if (!(l[0] >= 'a' && l[0] <= 'z')) return std::string(href);
  // "page.html", "docs/x": a relative address, no scheme before a colon.
  size_t i = 0;
  while (i < l.size() && ((l[i] >= 'a' && l[i] <= 'z') || (l[i] >= '0' && l[i] <= '9') || l[i] == '+' || l[i] == '.' || l[i] == '-')) ++i;
  // The scan stops at the first character a scheme cannot hold. "page.html" reaches the end and
  // "docs/x" stops at the slash, so both are kept; "data:x" stops at the colon and falls through
  // to "".
  if (i == l.size() || !(l[i] == ':' || (l[i] >= 'a' && l[i] <= 'z'))) return std::string(href);
  return "";
}

Result<std::string> tiptapToHtml(const Value& doc) {
  FG_WASM_CHECK(checkDoc(doc));
  Html h;
  FG_WASM_CHECK(h.node(doc, 0));
  // text() returns a reference, so without the move the whole string would be copied.
  return std::move(h.text());
}

// Builds in its own Html, so out is untouched when the node fails.
Status appendNodeHtml(std::string& out, const Value& node) {
  Html h;
  FG_WASM_CHECK(h.node(node, 1));
  out += h.text();
  return wasm::okStatus();
}

Status appendNodeText(std::string& out, const Value& node) {
  // Starting at 1 makes plain treat the node as a later block, so its text begins with the
  // separator that is cut off below.
  int blocks = 1;
  std::string text;
  FG_WASM_CHECK(plain(node, text, blocks, 1));
  // The separator `plain` puts before a second block belongs between
  // blocks, which the caller places.
  out += std::string_view(text).substr(text.starts_with("\n\n") ? 2 : 0);
  return wasm::okStatus();
}

Result<std::string> tiptapToText(const Value& doc) {
  FG_WASM_CHECK(checkDoc(doc));
  std::string out;
  int blocks = 0;
  FG_WASM_CHECK(plain(doc, out, blocks, 0));
  return out;
}

}  // namespace fg::render::text

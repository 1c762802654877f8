/*
 * Reads a page in either of its two shapes into one normal form and edits it there. The
 * single-block and theme edits go through rebuild: topLevel finds the nodes, readNode and readAtom
 * check them and merge in defaults, the edit changes the list, and a fresh Builder checks limits
 * and ids and writes the document. compose feeds a Builder directly. The operations that only read
 * call readPage first, and so may dereference the document and its content. Inputs stay unchanged;
 * results are new values, or errors with a code before the colon.
 */
#include "pages/page.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "themes/themes.hpp"

namespace fg::render::pages {
namespace {

// One row per kind: its name, the most blocks of it a page may hold (0 for no limit), the step to
// ask for while it is unfilled, and its default block as JSON. The array length must match the
// rows, or the remainder would be blank kinds. A new row with a step also needs a branch in
// missingStep, and row order is the order of `full` in project.
constexpr std::array<Kind, 16> kKinds = {{
    {"header", 1, "add a name",
     R"({"name":"","icon":"","tagline":"","location":"","address":"","links":[],"hours":{"sun":"","mon":"","tue":"","wed":"","thu":"","fri":"","sat":""}})"},
    {"text", 0, "add text", R"({"content":"","style":"body"})"},
    {"inventory", 0, "add items", R"({"layout":"grid","showPrices":true,"categories":[]})"},
    {"schedule", 1, "",
     R"({"timeZone":"","slots":[],"minimumOrder":null,"freeDeliveryAbove":null,"pickupInstructions":""})"},
    {"links", 0, "add links", R"({"links":[]})"},
    {"gallery", 0, "add images", R"({"images":[],"display":"columns","aspect":"auto"})"},
    {"faq", 0, "add questions", R"({"items":[]})"},
    {"image", 0, "choose an image", R"({"src":"","alt":"","aspect":"auto","link":"","title":""})"},
    {"action", 0, "set the button label", R"({"label":"","action":"link","url":"","phone":"","message":"","style":"primary"})"},
    {"divider", 0, "", R"({})"},
    {"tasks", 0, "", R"({"tagIds":[],"showCompleted":false,"limit":10})"},
    {"notes", 0, "", R"({"folderId":null,"tagIds":[],"formats":[],"cards":false,"limit":10})"},
    {"file", 0, "choose a File", R"({"fileId":"","title":"","display":"card"})"},
    {"stream", 0, "choose a script", R"({"fileId":""})"},
    {"form", 0, "add fields", R"({"workflowId":"","fields":[]})"},
    {"theme", 1, "", R"({"palette":"warm","source":"page","primary":"#2d5a27","accent":"#c8a24a","background":"plain"})"},
}};

// The message in Builder::add spells this number out, so the two change together.
constexpr int kMaxBlocks = 20000;

Err invalid(std::string_view what) { return Err{"page_invalid: " + std::string(what)}; }

std::string_view textOf(const Value& v, std::string_view key) {
  const Value* m = json::getString(v, key);
  return m ? std::string_view(m->as_string()) : std::string_view();
}

bool isAtom(const Value& node) { return textOf(node, "type") == kAtomType; }

// Null when the node has no attrs; the three readers below turn that into an empty id, kind or
// block.
const Value* attrs(const Value& node) { return json::get(node, "attrs"); }

std::string_view atomId(const Value& node) {
  const Value* a = attrs(node);
  return a ? textOf(*a, "id") : std::string_view();
}
std::string_view atomKind(const Value& node) {
  const Value* a = attrs(node);
  return a ? textOf(*a, "kind") : std::string_view();
}
const Value& atomBlock(const Value& node) {
  static const Value kEmpty = Value::object();
  const Value* a = attrs(node);
  const Value* b = a ? json::get(*a, "block") : nullptr;
  return b && b->is_object() ? *b : kEmpty;
}

bool nonEmptyText(const Value& v, std::string_view key) {
  // Text made only of these four blank characters counts as none, so a name of two spaces is still
  // missing.
  std::string_view s = textOf(v, key);
  return s.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// Whether any entry of the list under `key` has text under `field`.
bool anyWith(const Value& block, std::string_view key, std::string_view field) {
  const Value* list = json::get(block, key);
  if (!list || !list->is_array()) return false;
  return std::any_of(list->as_array().begin(), list->as_array().end(), [&](const Value& e) { return nonEmptyText(e, field); });
}

bool oneOf(std::string_view v, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// The theme block's own fields, checked and normalised in place.
wasm::Status checkTheme(Value& block) {
  if (!oneOf(textOf(block, "palette"), {"warm", "cool", "neutral", "dark"}))
    return invalid("the theme's palette is warm, cool, neutral or dark");
  if (!oneOf(textOf(block, "source"), {"page", "app"})) return invalid("the theme's colours come from the page or the app");
  if (!oneOf(textOf(block, "background"), {"plain", "tinted"})) return invalid("the theme's background is plain or tinted");
  for (std::string_view key : {"primary", "accent"}) {
    const Value* v = json::get(block, key);
    // A missing colour is passed as null and refused. An accepted one is written back in the form
    // toHex gives, which themeDefinition later parses without a test. Only primary has to be
    // opaque.
    FG_WASM_TRY(c, checkColour(v ? *v : Value(), key == "primary"));
    block.set(key, Value(c));
  }
  return wasm::okStatus();
}

// An atom from any accepted shape, filled from its kind's defaults.
Result<Value> readAtom(const Value& input) {
  // Three shapes arrive here: an atom node with attrs, an atom node whose fields sit beside its
  // type, and a bare object with a kind. The last two are read from the input itself.
  const Value& a = isAtom(input) ? (attrs(input) ? *attrs(input) : input) : input;
  std::string_view kind = textOf(a, "kind");
  const Kind* k = findKind(kind);
  if (!k) return Err{"page_block_kind_unknown: " + std::string(kind)};
  const Value* given = json::get(a, "block");
  if (given && !given->is_null() && !given->is_object()) return invalid("a block's `block` is an object");
  FG_WASM_TRY(block, defaultBlock(kind));
  // The merge is one level deep, and unknown keys are kept. A text block given only content "Hi"
  // becomes content "Hi" with style "body", but a header given `hours` with just "mon" loses the
  // other days' defaults.
  if (given && given->is_object())
    for (const auto& [key, value] : given->as_object()) block.set(key, value);
  // Checked after the merge, so fields the caller left out pass by their defaults.
  if (kind == "theme") FG_WASM_CHECK(checkTheme(block));
  // Only id, kind and block are carried over; other attributes are dropped. A missing id becomes
  // empty text, which Builder::claim fills in.
  Value at = Value::object();
  at.set("id", Value(textOf(a, "id")));
  at.set("kind", Value(kind));
  at.set("block", std::move(block));
  Value node = Value::object();
  node.set("type", Value(kAtomType));
  node.set("attrs", std::move(at));
  return node;
}

// A top-level node as the page keeps it.
Result<Value> readNode(const Value& input) {
  if (!input.is_object()) return invalid("every block is an object");
  // A `kind` without a `type` marks a bare atom. An object with another type is a text node and is
  // kept as given, its inner content unchecked.
  if (isAtom(input) || (!json::get(input, "type") && json::get(input, "kind"))) return readAtom(input);
  if (textOf(input, "type").empty()) return invalid("a text block needs its `type`");
  return input;
}

// Collects checked nodes and turns them into a page. Use one per page and call finish once, last,
// since it moves the nodes out. Atoms must come from readAtom, because claim relies on a known
// kind and on attrs being there.
class Builder {
 public:
  explicit Builder(const Value& options) {
    std::string_view p = textOf(options, "idPrefix");
    prefix_ = p.empty() ? "block" : std::string(p);
  }

  // Checks and places one node; atoms without an id get the next free one.
  wasm::Status add(Value node, std::optional<size_t> at = std::nullopt) {
    if (nodes_.size() >= kMaxBlocks) return invalid("a page holds at most 20000 blocks");
    if (isAtom(node)) FG_WASM_CHECK(claim(node));
    size_t i = at ? std::min(*at, nodes_.size()) : nodes_.size();
    nodes_.insert(nodes_.begin() + ptrdiff_t(i), std::move(node));
    return wasm::okStatus();
  }

  Value finish(const Value& base) {
    // The document is never empty and never ends in an atom. The added paragraph has no `content`,
    // which is how endOfContent recognises it.
    if (nodes_.empty() || isAtom(nodes_.back())) {
      Value p = Value::object();
      p.set("type", Value("paragraph"));
      nodes_.push_back(std::move(p));
    }
    Value doc = Value::object();
    doc.set("type", Value("doc"));
    Value content = Value::array();
    content.as_array() = std::move(nodes_);
    doc.set("content", std::move(content));
    Value page = Value::object();
    page.set("version", Value(int64_t(1)));
    page.set("editor", Value("inline"));
    // Other members of the old page, such as its title, are carried over. The four named here are
    // not: three are built afresh, and an old `blocks` list now lives in `doc`.
    if (base.is_object())
      for (const auto& [key, value] : base.as_object())
        if (key != "version" && key != "editor" && key != "doc" && key != "blocks") page.set(key, value);
    page.set("doc", std::move(doc));
    return page;
  }

 private:
  wasm::Status claim(Value& node) {
    std::string_view kind = atomKind(node);
    const Kind* k = findKind(kind);
    // A max of 0 ends the test before the count, so only limited kinds are counted. A second
    // header makes 2 > 1 and fails.
    if (k->max && ++counts_[std::string(kind)] > k->max) return Err{"page_block_limit: " + std::string(kind)};
    std::string id(atomId(node));
    if (id.empty()) {
      // With "block-1" already placed, the first atom without an id tries that name, finds it
      // taken and becomes "block-2".
      do id = prefix_ + "-" + std::to_string(++next_);
      while (ids_.count(id));
      json::findMutable(node, "attrs")->set("id", Value(id));
    }
    // An id the caller gave is never renamed: a duplicate fails the whole page.
    if (!ids_.insert(id).second) return Err{"page_block_id_taken: " + id};
    return wasm::okStatus();
  }

  std::vector<Value> nodes_;
  std::set<std::string> ids_;
  std::map<std::string, int> counts_;
  std::string prefix_;
  int next_ = 0;
};

// The page's top-level nodes, from either shape.
Result<const Value*> topLevel(const Value& page) {
  // Static because callers receive a pointer to it. The other results point into `page`, which
  // must outlive them.
  static const Value kNone = Value::array();
  if (page.is_null()) return &kNone;
  if (!page.is_object()) return invalid("a page is an object");
  // When a page has both shapes, `doc` wins and `blocks` is not read.
  if (const Value* doc = json::get(page, "doc")) {
    if (!doc->is_object() || textOf(*doc, "type") != "doc") return invalid("`doc` is a document");
    const Value* c = json::get(*doc, "content");
    if (!c) return &kNone;
    if (!c->is_array()) return invalid("the document's `content` is a list");
    return c;
  }
  if (const Value* b = json::get(page, "blocks")) {
    if (!b->is_array()) return invalid("`blocks` is a list");
    return b;
  }
  return &kNone;
}

// Rebuilds the page from its nodes with `edit` applied to the list first.
template <class F>
Result<Value> rebuild(const Value& page, F&& edit) {
  FG_WASM_TRY(nodes, topLevel(page));
  std::vector<Value> list;
  list.reserve(nodes->as_array().size() + 1);
  for (const Value& n : nodes->as_array()) {
    FG_WASM_TRY(node, readNode(n));
    list.push_back(std::move(node));
  }
  // The edit sees nodes with defaults merged, though an atom's id may still be empty. Limits and
  // duplicate ids are checked by the Builder afterwards, so an edit need not test for them.
  FG_WASM_CHECK(edit(list));
  // Null options give the plain "block" prefix for any id still to be made.
  Builder b{Value()};
  for (Value& n : list) FG_WASM_CHECK(b.add(std::move(n)));
  return b.finish(page);
}

// Where appending goes: before the empty paragraph that only holds the end.
size_t endOfContent(const std::vector<Value>& list) {
  // For a header followed by an empty paragraph the size is 2 and the answer 1. A paragraph with a
  // `content` member, even an empty list, counts as real content.
  bool trailing = !list.empty() && !isAtom(list.back()) && textOf(list.back(), "type") == "paragraph" && !json::get(list.back(), "content");
  return list.size() - (trailing ? 1 : 0);
}

size_t indexOf(const std::vector<Value>& list, std::string_view id) {
  // Only atoms can match. No match gives the list's size, which callers must test before they
  // index with it.
  for (size_t i = 0; i < list.size(); ++i)
    if (isAtom(list[i]) && atomId(list[i]) == id) return i;
  return list.size();
}

void pushLink(Value& out, std::string_view href, std::string_view label, std::string_view blockId, std::string_view kind) {
  if (href.empty()) return;
  Value e = Value::object();
  e.set("href", Value(href));
  e.set("label", Value(label));
  // Links found in running text belong to no atom, so their blockId is null.
  e.set("blockId", blockId.empty() ? Value() : Value(blockId));
  e.set("kind", Value(kind));
  out.push(std::move(e));
}

void inlineLinks(const Value& node, Value& out, int depth) {
  // Bounds the recursion, counted from 0 at the top-level node; links nested deeper are left out
  // without an error.
  if (depth > 48) return;
  const Value* content = json::get(node, "content");
  if (!content || !content->is_array()) return;
  for (const Value& c : content->as_array()) {
    // The mark sits on the node that holds the text, so that text is the label. A link spread over
    // two such nodes gives two entries.
    if (const Value* marks = json::get(c, "marks"); marks && marks->is_array())
      for (const Value& m : marks->as_array())
        if (textOf(m, "type") == "link" && json::get(m, "attrs")) pushLink(out, textOf(*json::get(m, "attrs"), "href"), textOf(c, "text"), "", "text");
    inlineLinks(c, out, depth + 1);
  }
}

void listLinks(const Value& block, std::string_view key, std::string_view hrefField, std::string_view labelField,
               std::string_view id, std::string_view kind, Value& out) {
  const Value* list = json::get(block, key);
  if (!list || !list->is_array()) return;
  for (const Value& e : list->as_array()) {
    std::string_view label = textOf(e, labelField);
    // An entry without a label shows its own kind instead, such as "phone", which may be empty
    // too.
    pushLink(out, textOf(e, hrefField), label.empty() ? textOf(e, "kind") : label, id, kind);
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  // Only A to Z change, so the bytes of other UTF-8 letters stay whole, and such letters match
  // only in the same case.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

}  // namespace

const Kind* findKind(std::string_view kind) {
  for (const Kind& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

Result<Value> defaultBlock(std::string_view kind) {
  const Kind* k = findKind(kind);
  if (!k) return Err{"page_block_kind_unknown: " + std::string(kind)};
  // Parsed afresh on each call, so the caller owns the result and may change it.
  return json::parse(k->defaults);
}

Result<std::string> checkColour(const Value& v, bool primary) {
  // A value that is not a string and a string that is not hex end in the same error.
  auto c = v.is_string() ? themes::parseHex(v.as_string()) : std::nullopt;
  if (!c) return Err{"page_theme_colour_not_hex: Colors must be hex values like #2d5a27."};
  if (primary && !c->opaque()) return Err{"theme_token_not_opaque: primary"};
  return themes::toHex(*c);
}

std::string_view missingStep(std::string_view kind, const Value& b) {
  const Kind* k = findKind(kind);
  if (!k || k->step.empty()) return {};
  // Starts true, so a kind without a branch below never reports a step. For a header, a name, a
  // tagline or one link with a value is enough.
  bool has = true;
  if (kind == "header") has = nonEmptyText(b, "name") || nonEmptyText(b, "tagline") || anyWith(b, "links", "value");
  else if (kind == "text") has = nonEmptyText(b, "content");
  else if (kind == "inventory") {
    // Starts false here: one named item in any category is enough, and having no categories leaves
    // the step open.
    has = false;
    if (const Value* cats = json::get(b, "categories"); cats && cats->is_array())
      for (const Value& c : cats->as_array()) has = has || anyWith(c, "items", "name");
  } else if (kind == "links") has = anyWith(b, "links", "value");
  else if (kind == "gallery") has = anyWith(b, "images", "src");
  else if (kind == "faq") has = anyWith(b, "items", "question");
  else if (kind == "image") has = nonEmptyText(b, "src");
  else if (kind == "action") has = nonEmptyText(b, "label");
  else if (kind == "file" || kind == "stream") has = nonEmptyText(b, "fileId");
  else if (kind == "form") has = json::get(b, "fields") && json::get(b, "fields")->is_array() && !json::get(b, "fields")->as_array().empty();
  return has ? std::string_view() : k->step;
}

// An edit that changes nothing still sends the page through the checks, the default merge, the id
// filling and the closing paragraph.
Result<Value> readPage(const Value& page) { return rebuild(page, [](std::vector<Value>&) { return wasm::okStatus(); }); }

Result<Value> compose(const Value& page, const Value& blocks, const Value& theme, const Value& options) {
  if (!page.is_null() && !page.is_object()) return invalid("a page is an object");
  if (!blocks.is_null() && !blocks.is_array()) return invalid("the blocks are a list");
  // Options reach the Builder only here, so a custom idPrefix shapes the ids of composed blocks
  // and not those of blocks added later.
  Builder b(options);
  if (blocks.is_array())
    for (const Value& n : blocks.as_array()) {
      FG_WASM_TRY(node, readNode(n));
      FG_WASM_CHECK(b.add(std::move(node)));
    }
  // The old page gives only its other members, such as the title; its own nodes are replaced by
  // the given blocks, not joined with them.
  Value made = b.finish(page);
  if (theme.is_null()) return made;
  // Runs on the finished page, so the theme is merged into a theme block already among the blocks,
  // or added as a new one.
  return setTheme(made, theme);
}

Result<Value> addBlock(const Value& page, const Value& block, std::optional<int64_t> index) {
  FG_WASM_TRY(node, readNode(block));
  return rebuild(page, [&](std::vector<Value>& list) -> wasm::Status {
    size_t at = endOfContent(list);
    // For a header followed by an empty paragraph, no index or a negative one gives place 1,
    // before the paragraph, while index 9 is cut to 2, after it. In the second case finish adds a
    // new closing paragraph if the block is an atom.
    if (index && *index >= 0) at = std::min(size_t(*index), list.size());
    list.insert(list.begin() + ptrdiff_t(at), std::move(node));
    return wasm::okStatus();
  });
}

Result<Value> updateBlock(const Value& page, std::string_view id, const Value& patch) {
  if (!patch.is_object()) return invalid("a block's patch is an object");
  return rebuild(page, [&](std::vector<Value>& list) -> wasm::Status {
    size_t i = indexOf(list, id);
    if (i == list.size()) return Err{"page_block_not_found: " + std::string(id)};
    Value block = atomBlock(list[i]);
    // Each patch key replaces the whole old value: nested objects are not merged, and a null is
    // stored as null.
    for (const auto& [key, value] : patch.as_object()) block.set(key, value);
    Value input = Value::object();
    // Id and kind come from the block that was found, so a patch cannot change them. Going through
    // readAtom again repeats the theme's checks on the patched fields.
    input.set("id", Value(id));
    input.set("kind", Value(atomKind(list[i])));
    input.set("block", std::move(block));
    FG_WASM_TRY(node, readAtom(input));
    list[i] = std::move(node);
    return wasm::okStatus();
  });
}

Result<Value> removeBlock(const Value& page, std::string_view id) {
  return rebuild(page, [&](std::vector<Value>& list) -> wasm::Status {
    size_t i = indexOf(list, id);
    if (i == list.size()) return Err{"page_block_not_found: " + std::string(id)};
    // If this leaves an atom last, or nothing at all, finish puts a closing paragraph back.
    list.erase(list.begin() + ptrdiff_t(i));
    return wasm::okStatus();
  });
}

Result<Value> moveBlock(const Value& page, std::string_view id, int64_t by) {
  return rebuild(page, [&](std::vector<Value>& list) -> wasm::Status {
    size_t i = indexOf(list, id);
    if (i == list.size()) return Err{"page_block_not_found: " + std::string(id)};
    // Text nodes count as places too. In a list of 4, moving the node at 1 by 10 gives 11, cut to
    // 3; moving it by -5 gives -4, cut to 0.
    int64_t to = std::clamp<int64_t>(int64_t(i) + by, 0, int64_t(list.size()) - 1);
    Value node = std::move(list[i]);
    list.erase(list.begin() + ptrdiff_t(i));
    // The node is already out of the list, so `to` is its place in the finished order whichever
    // way it moves.
    list.insert(list.begin() + to, std::move(node));
    return wasm::okStatus();
  });
}

Result<Value> setTheme(const Value& page, const Value& theme) {
  if (!theme.is_object()) return invalid("a theme is an object");
  return rebuild(page, [&](std::vector<Value>& list) -> wasm::Status {
    auto it = std::find_if(list.begin(), list.end(), [](const Value& n) { return isAtom(n) && atomKind(n) == "theme"; });
    // Starting from the present block keeps the fields this theme does not mention; for a new
    // block readAtom fills them from the defaults.
    Value block = it == list.end() ? Value::object() : atomBlock(*it);
    for (const auto& [key, value] : theme.as_object())
      if (key != "id") block.set(key, value);
    Value input = Value::object();
    // A theme block already on the page keeps its id, and an `id` in the given theme counts only
    // when a new block is made. With neither, the fixed "block-theme" is used.
    std::string_view id = it == list.end() ? textOf(theme, "id") : atomId(*it);
    input.set("id", Value(id.empty() ? std::string_view("block-theme") : id));
    input.set("kind", Value("theme"));
    input.set("block", std::move(block));
    FG_WASM_TRY(node, readAtom(input));
    if (it != list.end()) *it = std::move(node);
    else list.insert(list.begin() + ptrdiff_t(endOfContent(list)), std::move(node));
    return wasm::okStatus();
  });
}

Result<Value> themeDefinition(const Value& page) {
  FG_WASM_TRY(p, readPage(page));
  const Value* theme = nullptr;
  // readPage has enforced the limit of one theme block, so at most one matches. The pointer leads
  // into p, which must stay in place until the end.
  for (const Value& n : json::get(*json::get(p, "doc"), "content")->as_array())
    if (isAtom(n) && atomKind(n) == "theme") theme = &atomBlock(n);
  if (!theme) return Err{"page_theme_missing: this page has no theme block"};
  struct Palette {
    std::string_view name;
    themes::Rgba bg, fg, primary, accent;
    bool dark;
  };
  static constexpr Palette kPalettes[] = {
      {"warm", {251, 246, 239}, {43, 33, 24}, {180, 83, 42}, {217, 154, 61}, false},
      {"cool", {243, 247, 251}, {23, 33, 43}, {47, 93, 138}, {74, 163, 168}, false},
      {"neutral", {247, 247, 245}, {31, 31, 31}, {61, 61, 61}, {122, 122, 122}, false},
      {"dark", {23, 23, 26}, {236, 236, 239}, {139, 156, 247}, {242, 184, 102}, true},
  };
  std::string_view palette = textOf(*theme, "palette");
  const Palette* pal = &kPalettes[0];
  for (const Palette& x : kPalettes)
    if (x.name == palette) pal = &x;
  themes::Rgba primary = pal->primary, accent = pal->accent, bg = pal->bg;
  // With source "app" the palette's colours stand, and the block's own primary, accent and
  // background are ignored.
  if (textOf(*theme, "source") == "page") {
    // Dereferenced without a test: checkTheme has already refused a block whose two colours do not
    // parse.
    primary = *themes::parseHex(textOf(*theme, "primary"));
    accent = *themes::parseHex(textOf(*theme, "accent"));
    // Unlike primary, the accent may be given with transparency, which is dropped here before it
    // is mixed.
    accent.a = 255;
    if (textOf(*theme, "background") == "tinted") bg = themes::mix(bg, primary, pal->dark ? 0.1 : 0.06);
  }
  Value colors = themes::deriveTokens(bg, pal->fg, primary, pal->dark);
  // deriveTokens is not given the accent, so this token is set after it; it is the one place the
  // accent enters the colours.
  colors.set("accentSubtle", Value(themes::toHex(themes::mix(bg, accent, 0.22))));
  Value def = Value::object();
  std::string_view title = textOf(p, "title");
  def.set("name", Value(title.empty() ? std::string_view("Page theme") : title));
  def.set("group", Value(pal->dark ? "dark" : "light"));
  def.set("colors", std::move(colors));
  return themes::validateDefinition(def);
}

Result<Value> project(const Value& page) {
  FG_WASM_TRY(p, readPage(page));
  Value blocks = Value::array();
  Value counts = Value::object();
  std::map<std::string, int64_t> n;
  const Value& content = *json::get(*json::get(p, "doc"), "content");
  for (size_t i = 0; i < content.as_array().size(); ++i) {
    const Value& node = content.as_array()[i];
    if (!isAtom(node)) continue;
    std::string_view kind = atomKind(node);
    n[std::string(kind)]++;
    Value e = Value::object();
    e.set("id", Value(atomId(node)));
    e.set("kind", Value(kind));
    // The index counts text nodes as well, so it fits addBlock's: a header after one paragraph has
    // index 1.
    e.set("index", Value(int64_t(i)));
    std::string_view step = missingStep(kind, atomBlock(node));
    e.set("missing", step.empty() ? Value() : Value(step));
    blocks.push(std::move(e));
  }
  // Must run before the loop below, where n[...] adds a zero entry for each limited kind the page
  // lacks; those would otherwise show up in counts.
  for (auto& [k, c] : n) counts.set(k, Value(c));
  Value full = Value::array();
  for (const Kind& k : kKinds)
    if (k.max && n[std::string(k.kind)] >= k.max) full.push(Value(k.kind));
  Value out = Value::object();
  out.set("blocks", std::move(blocks));
  out.set("counts", std::move(counts));
  out.set("full", std::move(full));
  auto def = themeDefinition(p);
  out.set("theme", def.ok() ? std::move(def.value()) : Value());
  // A page without a theme block is an ordinary case and just gives a null theme; other failures
  // are reported beside the blocks instead of failing the call.
  if (!def.ok() && !def.error().starts_with("page_theme_missing")) out.set("themeError", Value(def.error()));
  // Moved last, because the node list and the theme lookup above still read from p.
  out.set("page", std::move(p));
  return out;
}

Result<Value> linkInventory(const Value& page, std::string_view query, int64_t limit) {
  FG_WASM_TRY(p, readPage(page));
  Value all = Value::array();
  for (const Value& node : json::get(*json::get(p, "doc"), "content")->as_array()) {
    if (!isAtom(node)) {
      inlineLinks(node, all, 0);
      continue;
    }
    std::string_view id = atomId(node), kind = atomKind(node);
    const Value& b = atomBlock(node);
    // Each kind names its own address and label fields. An action counts only when it is a link,
    // since phone and message actions do not use url, and kinds without a branch add nothing.
    if (kind == "header" || kind == "links") listLinks(b, "links", "value", "label", id, kind, all);
    else if (kind == "gallery") listLinks(b, "images", "link", "alt", id, kind, all);
    else if (kind == "image") pushLink(all, textOf(b, "link"), textOf(b, "title"), id, kind);
    else if (kind == "action" && textOf(b, "action") == "link") pushLink(all, textOf(b, "url"), textOf(b, "label"), id, kind);
  }
  std::string q = lower(query);
  Value out = Value::array();
  for (const Value& e : all.as_array()) {
    // The limit counts matches, not links looked at, so it is tested against the output. At 0 or
    // below there is no limit.
    if (limit > 0 && int64_t(out.as_array().size()) >= limit) break;
    // An empty query takes each link; otherwise the query may appear anywhere in the address or
    // the label, whatever the case of A to Z.
    if (q.empty() || lower(textOf(e, "href")).find(q) != std::string::npos || lower(textOf(e, "label")).find(q) != std::string::npos)
      out.push(e);
  }
  return out;
}

}  // namespace fg::render::pages

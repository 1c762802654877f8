/*
 * Builds the bookmark tree from the catalogue's Outlines entry and finds the page each item opens.
 * readOutline follows Next in a loop and First by recursion, taking an item's Dest or else its
 * action. destinationPage follows names, strings and dictionaries until it has an array, whose
 * first item gives the page. Names are looked up in the catalogue's Dests dictionary, then in the
 * Names tree.
 */
#include "pdf/outline.hpp"

#include <functional>
#include <set>

#include "pdf/encoding.hpp"

namespace fg::reader::pdf {

namespace {

constexpr int kMaxTreeDepth = 32;

// A name tree's value for `key` (a string).
Object nameTreeLookup(const Document& doc, const Object& node, const std::string& key, int depth,
                      std::set<uint32_t>& seen) {
  if (depth > kMaxTreeDepth || !node.isDict()) return Object();
  Object names = doc.get(node, "Names");
  const Array& n = names.items();
  for (size_t i = 0; i + 1 < n.size(); i += 2)
    if (doc.resolve(n[i]).text() == key) return doc.resolve(n[i + 1]);
  Object kids = doc.get(node, "Kids");
  for (const auto& k : kids.items()) {
    // A node already visited is passed over, so kids that refer back to an ancestor cannot loop;
    // kids without a reference are held by the depth limit.
    if (k.isRef() && !seen.insert(k.asRef().num).second) continue;
    Object kid = doc.resolve(k);
    Object limits = doc.get(kid, "Limits");
    if (limits.isArray() && limits.items().size() >= 2) {
      std::string lo = doc.resolve(limits.items()[0]).text(), hi = doc.resolve(limits.items()[1]).text();
      // Limits gives the lowest and highest key below this kid, so a range that cannot hold the
      // key is skipped. A kid without Limits is searched.
      if (key < lo || key > hi) continue;
    }
    Object v = nameTreeLookup(doc, kid, key, depth + 1, seen);
    if (!v.isNull()) return v;
  }
  return Object();
}

Object namedDestination(const Document& doc, const std::string& name) {
  Object root = doc.resolve(doc.trailer().get("Root"));
  Object dests = doc.get(root, "Dests");
  if (dests.isDict()) {
    Object v = doc.get(dests, name);
    if (!v.isNull()) return v;
  }
  Object tree = doc.get(doc.get(root, "Names"), "Dests");
  std::set<uint32_t> seen;
  return nameTreeLookup(doc, tree, name, 0, seen);
}

}  // namespace

int destinationPage(const Document& doc, const Object& d) {
  Object dest = doc.resolve(d);
  // A name may lead to a dictionary whose D holds the array, which takes two hops. The cap of four
  // ends names that lead to each other.
  for (int hops = 0; hops < 4 && (dest.isName() || dest.isString() || dest.isDict()); hops++) {
    if (dest.isDict()) dest = doc.get(dest, "D");
    else dest = namedDestination(doc, dest.text());
  }
  if (!dest.isArray() || dest.items().empty()) return -1;
  const Object& target = dest.items()[0];
  if (target.isRef()) return doc.pageIndex(target.asRef());
  // A page number: destinations of remote files, or writers that use them here.
  if (target.isInt() && target.asInt() >= 0 && size_t(target.asInt()) < doc.pages().size()) return int(target.asInt());
  return -1;
}

Outline readOutline(const Document& doc, size_t maxEntries) {
  Outline out;
  out.entries = Value::array();
  Object root = doc.resolve(doc.trailer().get("Root"));
  Object outlines = doc.get(root, "Outlines");
  std::set<uint32_t> seen;
  std::function<void(const Object&, Value&, int)> walk = [&](const Object& first, Value& into, int depth) {
    Object ref = first;
    while (ref.isRef()) {
      if (!seen.insert(ref.asRef().num).second) return;  // a loop in the chain
      Object item = doc.resolve(ref);
      if (!item.isDict()) return;
      // Tested before counting, so exactly maxEntries items are kept and truncated is set only
      // when one more exists.
      if (out.count >= maxEntries) {
        out.truncated = true;
        return;
      }
      out.count++;
      Value e = Value::object();
      e.set("title", textString(doc.get(item, "Title").text()));
      int page = -1;
      if (item.has("Dest")) {
        page = destinationPage(doc, item.get("Dest"));
      } else {
        Object action = doc.get(item, "A");
        std::string s = doc.get(action, "S").text();
        if (s == "GoTo") page = destinationPage(doc, action.get("D"));
        else if (s == "URI") e.set("url", doc.get(action, "URI").text());
      }
      e.set("page", Value(int64_t(page)));
      Value children = Value::array();
      if (depth < kMaxTreeDepth) walk(item.get("First"), children, depth + 1);
      e.set("children", std::move(children));
      into.push(std::move(e));
      // The limit may have been reached among the children; this item is already stored with those
      // that fitted, and each level above stops the same way.
      if (out.truncated) return;
      ref = item.get("Next");
    }
  };
  walk(outlines.get("First"), out.entries, 0);
  return out;
}

}  // namespace fg::reader::pdf

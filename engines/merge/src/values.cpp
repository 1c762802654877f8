/*
 * Merges JSON values three ways, for records, documents, conversations and whole stores.
 * Merger::merge settles one place by comparing the three sides, and where both changed it goes
 * down into objects, arrays and strings, the arrays lined up by diff3 over one text per element.
 * What cannot be settled keeps local's side, even a deletion, and adds its path to the Merger's
 * conflicts. The entry points read that list after merging, so each merge that is judged by itself
 * needs a fresh Merger.
 */
#include "values.hpp"

#include <algorithm>

#include "diff3.hpp"
#include "text.hpp"

namespace fg::merge {
namespace {

// One text per value for comparing: canonical where it can be, else as
// written (a number a script cannot hold exactly).
std::string keyOf(const Value& v) {
  auto c = json::canonical(v);
  return c.ok() ? c.value() : json::stringify(v);
}
bool same(const Value& a, const Value& b) { return keyOf(a) == keyOf(b); }

// Escapes as JSON Pointer does, so a key with a slash does not read as two steps: "a/b" under the
// root gives "/a~1b".
std::string pointer(const std::string& path, std::string_view key) {
  std::string out = path + "/";
  for (char c : key) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return out;
}

// The keys of the three objects: local's, then those only remote has, then
// those only the base has.
std::vector<std::string> unionKeys(const Value& l, const Value& o, const Value& r) {
  // All three values must be objects. The order built here becomes the order of the merged
  // object's keys.
  std::vector<std::string> keys;
  for (const auto& m : l.as_object()) keys.push_back(m.first);
  for (const auto& m : r.as_object())
    if (!l.find(m.first)) keys.push_back(m.first);
  for (const auto& m : o.as_object())
    if (!l.find(m.first) && !r.find(m.first)) keys.push_back(m.first);
  return keys;
}

struct Merger {
  // Both sides' elements kept where both inserted at one place.
  bool keepBoth = false;
  // Objects and arrays taken whole (a record's fields).
  bool whole = false;
  // Paths in the order found: pointers from the root, but bare keys from mergeFields, which passes
  // each key unescaped as the path.
  std::vector<std::string> conflicts;

  // The merged value, or nothing for a value deleted (a null pointer is a
  // side without it).
  std::optional<Value> merge(const Value* l, const Value* o, const Value* r, const std::string& path) {
    // Two null pointers are equal, so a value absent on both sides counts as unchanged. A JSON
    // null that is present is a value and differs from an absent one.
    auto eq = [](const Value* a, const Value* b) { return a == b || (a && b && same(*a, *b)); };
    // Local left the base alone, so remote's state is taken, a deletion included.
    if (eq(l, o)) return r ? std::optional<Value>(*r) : std::nullopt;
    if (eq(r, o) || eq(l, r)) return l ? std::optional<Value>(*l) : std::nullopt;
    // A value changed on one side and deleted on the other, or added differently by both, skips
    // this block and ends as a conflict.
    if (l && o && r) {
      // Strings are let through even in whole mode, so text fields still merge word by word.
      if (whole && !l->is_string()) {
        conflicts.push_back(path);
        return *l;
      }
      if (l->is_object() && o->is_object() && r->is_object()) return objects(*l, *o, *r, path);
      if (l->is_array() && o->is_array() && r->is_array()) return arrays(*l, *o, *r, path);
      if (l->is_string() && o->is_string() && r->is_string()) {
        std::string merged;
        bool clean = true;
        for (const Region& g : mergeRegions(l->as_string(), o->as_string(), r->as_string(), Grain::Words)) {
          if (g.conflict) clean = false;
          merged += g.content;
        }
        // Conflict regions have no content, so merged lacks those stretches and is used only when
        // there were none.
        if (clean) return Value(merged);
      }
    }
    conflicts.push_back(path);
    return l ? std::optional<Value>(*l) : std::nullopt;
  }

  Value objects(const Value& l, const Value& o, const Value& r, const std::string& path) {
    Value out = Value::object();
    for (const std::string& k : unionKeys(l, o, r)) {
      auto v = merge(l.find(k), o.find(k), r.find(k), pointer(path, k));
      if (v) out.set(k, std::move(*v));
    }
    return out;
  }

  Value arrays(const Value& l, const Value& o, const Value& r, const std::string& path) {
    std::vector<std::string> tl, to, tr;
    for (const Value& v : l.as_array()) tl.push_back(keyOf(v));
    for (const Value& v : o.as_array()) to.push_back(keyOf(v));
    for (const Value& v : r.as_array()) tr.push_back(keyOf(v));
    // Tokens are views into these strings, so they are made only after the three lists are filled
    // and the lists must not change from here on.
    const Tokens kl(tl.begin(), tl.end()), ko(to.begin(), to.end()), kr(tr.begin(), tr.end());
    Value out = Value::array();
    auto take = [&](const Value& side, Span s) {
      for (size_t i = s.from; i < s.to; ++i) out.push(side.as_array()[i]);
    };
    for (const Chunk& c : diff3(kl, ko, kr)) {
      if (!c.conflict) {
        take(c.side == 0 ? o : c.side == 1 ? l : r, c.side == 0 ? c.base : c.side == 1 ? c.local : c.remote);
        continue;
      }
      const size_t n = c.base.to - c.base.from;
      // Elements are paired by position, which makes sense only when all three stretches have the
      // same length.
      if (n > 0 && c.local.to - c.local.from == n && c.remote.to - c.remote.from == n) {
        // The same elements changed on both sides: merged one by one.
        for (size_t i = 0; i < n; ++i) {
          // The index in the path is the place in the merged array so far, not in any input: after
          // two elements taken it is "/2".
          auto v = merge(&l.as_array()[c.local.from + i], &o.as_array()[c.base.from + i], &r.as_array()[c.remote.from + i],
                         path + "/" + std::to_string(out.as_array().size()));
          if (v) out.push(std::move(*v));
        }
        continue;
      }
      // Taken before local's elements are added, so that the path names the first of them.
      const std::string at = path + "/" + std::to_string(out.as_array().size());
      take(l, c.local);
      // An empty base stretch means both sides inserted here. With keepBoth, base [m], local [m,
      // a] and remote [m, b] give [m, a, b]; without it the result is [m, a] and a conflict at
      // "/1".
      if (keepBoth && c.base.from == c.base.to) take(r, c.remote);
      else conflicts.push_back(at);
    }
    return out;
  }
};

Value conflictList(const std::vector<std::string>& paths) {
  Value list = Value::array();
  for (const auto& p : paths) list.push(Value(p));
  return list;
}

// A null document gives a null pointer, which the caller has to test; one without a content array
// is an error. The pointer leads into doc, so doc must outlive it.
Result<const Value*> blocksOf(const Value& doc, const char* side) {
  const Value* c = json::get(doc, "content");
  if (doc.is_null()) return static_cast<const Value*>(nullptr);
  if (!c || !c->is_array()) return Err{std::string("mergeDocs: the ") + side + " document has no content list"};
  return c;
}

}  // namespace

Result<Value> mergeFields(const Value& local, const Value& base, const Value& remote) {
  for (const Value* v : {&local, &remote})
    if (!v->is_object()) return Err{"mergeFieldLevel: local and remote must be objects"};
  if (!base.is_null() && !base.is_object()) return Err{"mergeFieldLevel: base must be an object or null"};
  const Value empty = Value::object();
  Merger m;
  Value out = Value::object();
  // Without a base each field counts as added, so a field that both sides have with different
  // values conflicts unless a merge of strings settles it.
  const Value& o = base.is_null() ? empty : base;
  m.whole = true;
  for (const std::string& k : unionKeys(local, o, remote)) {
    auto v = m.merge(local.find(k), o.find(k), remote.find(k), k);
    if (v) out.set(k, std::move(*v));
  }
  Value answer = Value::object();
  answer.set("merged", std::move(out));
  answer.set("conflicts", conflictList(m.conflicts));
  answer.set("hasConflicts", Value(!m.conflicts.empty()));
  return answer;
}

Result<Value> mergeDocs(const Value& local, const Value& base, const Value& remote, bool content) {
  FG_WASM_TRY(l, blocksOf(local, "local"));
  FG_WASM_TRY(o, blocksOf(base, "base"));
  FG_WASM_TRY(r, blocksOf(remote, "remote"));
  // Only the base may be null; it then counts as a document without blocks.
  if (!l || !r) return Err{"mergeDocs: local and remote must be documents"};
  const Value none = Value::array();
  const Value& ob = o ? *o : none;
  std::vector<std::string> tl, to, tr;
  for (const Value& v : l->as_array()) tl.push_back(keyOf(v));
  for (const Value& v : ob.as_array()) to.push_back(keyOf(v));
  for (const Value& v : r->as_array()) tr.push_back(keyOf(v));
  Value regions = Value::array();
  bool conflicts = false;
  auto slice = [](const Value& side, Span s) {
    Value a = Value::array();
    for (size_t i = s.from; i < s.to; ++i) a.push(side.as_array()[i]);
    return a;
  };
  auto clean = [&](Value blocks) {
    auto& list = regions.as_array();
    // Only clean regions carry "type", so this finds whether the last region can take the blocks,
    // which keeps clean regions joined.
    if (!list.empty() && list.back().find("type")) {
      Value* c = json::findMutable(list.back(), "content");
      for (const Value& b : blocks.as_array()) c->push(b);
      return;
    }
    Value reg = Value::object();
    reg.set("type", Value("clean"));
    reg.set("content", std::move(blocks));
    regions.push(std::move(reg));
  };
  // The token lists are temporaries, which is fine because chunks hold indices and no views.
  for (const Chunk& c : diff3(Tokens(tl.begin(), tl.end()), Tokens(to.begin(), to.end()), Tokens(tr.begin(), tr.end()))) {
    if (!c.conflict) {
      clean(c.side == 0 ? slice(ob, c.base) : c.side == 1 ? slice(*l, c.local) : slice(*r, c.remote));
      continue;
    }
    const Value sl = slice(*l, c.local), so = slice(ob, c.base), sr = slice(*r, c.remote);
    if (content) {
      // A new Merger for each stretch, so its conflicts speak of this stretch alone. keepBoth
      // stays off, so different blocks inserted at one place remain a conflict.
      Merger m;
      auto v = m.merge(&sl, &so, &sr, "");
      // A merge that settles only part of the stretch is dropped, and both sides are reported in
      // full.
      if (m.conflicts.empty() && v) {
        clean(std::move(*v));
        continue;
      }
    }
    conflicts = true;
    Value reg = Value::object();
    reg.set("local", sl);
    reg.set("remote", sr);
    regions.push(std::move(reg));
  }
  Value out = Value::object();
  out.set("regions", std::move(regions));
  out.set("hasConflicts", Value(conflicts));
  return out;
}

Result<Value> mergeConversation(const Value& local, const Value& base, const Value& remote) {
  if (!local.is_array() || !remote.is_array() || !(base.is_null() || base.is_array()))
    return Err{"mergeConversationContent: the conversations must be arrays of messages"};
  Merger m;
  // Messages both sides added at the same place are all kept, local's first, instead of making a
  // conflict.
  m.keepBoth = true;
  const Value none = Value::array();
  auto v = m.merge(&local, base.is_null() ? &none : &base, &remote, "");
  Value out = Value::object();
  out.set("content", v ? std::move(*v) : Value::array());
  // Only whether there were conflicts is answered here, not their paths.
  out.set("hasConflicts", Value(!m.conflicts.empty()));
  return out;
}

Result<Value> mergeStore(const Value& local, const Value& base, const Value& remote) {
  Merger m;
  // The base goes in as it is: with a null base, two different stores conflict as a whole at the
  // path "" and local's is kept.
  auto v = m.merge(&local, &base, &remote, "");
  Value out = Value::object();
  out.set("content", v ? std::move(*v) : Value());
  out.set("conflicts", conflictList(m.conflicts));
  out.set("hasConflicts", Value(!m.conflicts.empty()));
  return out;
}

}  // namespace fg::merge

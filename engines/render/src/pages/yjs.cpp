#include "pages/yjs.hpp"

#include <functional>
#include <optional>
#include <cmath>
#include <string>

#include "lib0.hpp"
#include "pages/page.hpp"

namespace fg::render::pages {
namespace {

using lib0::Bytes;

using lib0::putNumber;
using lib0::putVarString;
using lib0::putVarUint;

void any(Bytes& out, const Value& v) {
  if (v.is_null()) return out.push_back(126);
  if (v.is_bool()) return out.push_back(v.as_bool() ? 120 : 121);
  if (v.is_number()) return putNumber(out, v.as_double());
  if (v.is_string()) {
    out.push_back(119);
    return putVarString(out, v.as_string());
  }
  if (v.is_array()) {
    out.push_back(117);
    putVarUint(out, v.as_array().size());
    for (const Value& e : v.as_array()) any(out, e);
    return;
  }
  out.push_back(118);
  putVarUint(out, v.as_object().size());
  for (const auto& [k, e] : v.as_object()) {
    putVarString(out, k);
    any(out, e);
  }
}

// A script's length of a text, in UTF-16 units: what a Yjs text item counts.
uint64_t utf16Length(std::string_view s) {
  uint64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
  return n;
}

enum Content : uint8_t { Str = 4, Format = 6, Type = 7, Any = 8 };
enum TypeRef : uint8_t { XmlElement = 3, XmlText = 6 };

// The structs of one writer, in clock order: each item is written as it is
// made, its parent and left neighbour always made before it.
class Writer {
 public:
  explicit Writer(uint64_t client) : client_(client) {}

  struct Parent {
    bool root;       // the named fragment, else an item
    uint64_t clock;  // the parent item's
  };
  // An item after `left` (its last clock, or none for the first).
  uint64_t item(const Parent& parent, std::optional<uint64_t> left, const std::string* parentSub, uint8_t ref, uint64_t length,
                const std::function<void(Bytes&)>& content) {
    out_.push_back(uint8_t(ref | (left ? 0x80 : 0) | (parentSub ? 0x20 : 0)));
    if (left) {
      putVarUint(out_, client_);
      putVarUint(out_, *left);
    } else {
      if (parent.root) {
        putVarUint(out_, 1);
        putVarString(out_, kYjsFragment);
      } else {
        putVarUint(out_, 0);
        putVarUint(out_, client_);
        putVarUint(out_, parent.clock);
      }
      if (parentSub) putVarString(out_, *parentSub);
    }
    content(out_);
    const uint64_t at = clock_;
    clock_ += length;
    count_++;
    return at;
  }

  Bytes finish() const {
    Bytes u;
    putVarUint(u, count_ ? 1 : 0);
    if (count_) {
      putVarUint(u, count_);
      putVarUint(u, client_);
      putVarUint(u, 0);
      u.insert(u.end(), out_.begin(), out_.end());
    }
    putVarUint(u, 0);  // nothing deleted
    return u;
  }

 private:
  uint64_t client_;
  uint64_t clock_ = 0;
  uint64_t count_ = 0;
  Bytes out_;
};

const Value* member(const Value& v, std::string_view k) { return v.is_object() ? v.find(k) : nullptr; }

// A list of children: runs of text nodes become one XML text each.
void children(Writer& w, const Writer::Parent& parent, const Value* content);

uint64_t element(Writer& w, const Writer::Parent& parent, std::optional<uint64_t> left, const Value& node) {
  const Value* type = member(node, "type");
  const std::string name = type && type->is_string() ? type->as_string() : "paragraph";
  const uint64_t at = w.item(parent, left, nullptr, Type, 1, [&](Bytes& o) {
    putVarUint(o, XmlElement);
    putVarString(o, name);
  });
  // As Yjs integrates an element: its children, then its attributes.
  children(w, {false, at}, member(node, "content"));
  if (const Value* attrs = member(node, "attrs"); attrs && attrs->is_object())
    for (const auto& member : attrs->as_object()) {
      if (member.second.is_null()) continue;  // y-prosemirror leaves unset attributes out
      w.item({false, at}, std::nullopt, &member.first, Any, 1, [&](Bytes& o) {
        putVarUint(o, 1);
        any(o, member.second);
      });
    }
  return at;
}

uint64_t text(Writer& w, const Writer::Parent& parent, std::optional<uint64_t> left, const std::vector<const Value*>& run) {
  const uint64_t at = w.item(parent, left, nullptr, Type, 1, [](Bytes& o) { putVarUint(o, XmlText); });
  const Writer::Parent inside{false, at};
  std::optional<uint64_t> last;
  auto format = [&](const std::string& key, const Value& value) {
    last = w.item(inside, last, nullptr, Format, 1, [&](Bytes& o) {
      putVarString(o, key);
      putVarString(o, json::stringify(value));
    });
  };
  for (const Value* node : run) {
    const Value* t = member(*node, "text");
    if (!t || !t->is_string() || t->as_string().empty()) continue;
    // Each mark opens before the text and closes after it, as Y.Text's
    // insert with attributes writes them.
    std::vector<std::string> marks;
    if (const Value* ms = member(*node, "marks"); ms && ms->is_array())
      for (const Value& m : ms->as_array()) {
        const Value* mt = member(m, "type");
        if (!mt || !mt->is_string()) continue;
        const Value* attrs = member(m, "attrs");
        format(mt->as_string(), attrs && attrs->is_object() ? *attrs : Value::object());
        marks.push_back(mt->as_string());
      }
    const uint64_t length = utf16Length(t->as_string());
    const uint64_t s = w.item(inside, last, nullptr, Str, length, [&](Bytes& o) { putVarString(o, t->as_string()); });
    last = s + length - 1;
    for (const std::string& m : marks) format(m, Value());
  }
  return at;
}

void children(Writer& w, const Writer::Parent& parent, const Value* content) {
  if (!content || !content->is_array()) return;
  std::optional<uint64_t> left;
  std::vector<const Value*> run;
  auto flush = [&] {
    if (run.empty()) return;
    left = text(w, parent, left, run);
    run.clear();
  };
  for (const Value& node : content->as_array()) {
    const Value* type = member(node, "type");
    if (type && type->is_string() && type->as_string() == "text") {
      run.push_back(&node);
      continue;
    }
    flush();
    left = element(w, parent, left, node);
  }
  flush();
}

// FNV-1a over the page's text: a writer id of Yjs's size (32 bits), never 0.
uint64_t writerId(std::string_view text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h ? h : 1;
}

}  // namespace

Result<std::vector<uint8_t>> migrateToYjs(const Value& page) {
  FG_WASM_TRY(stored, readPage(page));
  const Value* doc = member(stored, "doc");
  Writer w(writerId(json::stringify(stored)));
  children(w, {true, 0}, doc ? member(*doc, "content") : nullptr);
  return w.finish();
}

}  // namespace fg::render::pages

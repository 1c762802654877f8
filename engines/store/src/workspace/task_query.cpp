// The task query: one filter and sort, over records read into a tree or
// straight from the records' text.
//
// Reading 10,000 tasks (3.4 MB) into a tree and writing the hits out again
// was most of a query's time. The page sends the records as JSON.stringify
// wrote them, which is the very text our writer gives each record, so when
// a record's text is in that form its hit is copied into the answer as it
// lies. The text is checked whole as it is scanned (everything the reader
// refuses, and everything the writer would write differently: white space
// inside a record, escapes, number forms); on anything else the query reads
// the tree instead, so answers and refusals are the same either way.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>

#include "ferngrove/support/json.hpp"
#include "ferngrove/support/utf8.hpp"
#include "workspace.hpp"
#include "workspace_common.hpp"

namespace fg::store::workspace {
namespace {

enum class Kind : uint8_t { Absent, Null, True, False, Integer, Float, Text, Array, Object };

// One member's value as it lies in the text.
struct Span {
  uint32_t at = 0, size = 0;
  Kind kind = Kind::Absent;
  bool escaped = false;  // a text with escapes: its value is decoded when read
};

constexpr int64_t kLowPriority = 1, kUrgentPriority = 4;

// The members of a stored task a query reads, found in one walk over the
// record: a query over thousands of tasks otherwise walked every record's
// members once per field it tested and twice per comparison of its sort.
enum TaskField { kId, kDeleted, kDeletedAt, kProfileId, kListId, kParentId, kCompleted, kArchivedAt, kDueDate,
                 kTagIds, kTitle, kDescription, kRank, kSortOrder, kPriority, kCreatedAt, kUpdatedAt, kTaskFields };

int taskField(std::string_view k) {
  switch (k.size()) {
    case 2: return k == "id" ? kId : -1;
    case 4: return k == "rank" ? kRank : -1;
    case 5: return k == "title" ? kTitle : -1;
    case 6: return k == "listId" ? kListId : k == "tagIds" ? kTagIds : -1;
    case 7: return k == "deleted" ? kDeleted : k == "dueDate" ? kDueDate : -1;
    case 8: return k == "parentId" ? kParentId : k == "priority" ? kPriority : -1;
    case 9:
      return k == "deletedAt" ? kDeletedAt : k == "profileId" ? kProfileId : k == "completed" ? kCompleted
             : k == "sortOrder" ? kSortOrder : k == "createdAt" ? kCreatedAt : k == "updatedAt" ? kUpdatedAt : -1;
    case 10: return k == "archivedAt" ? kArchivedAt : -1;
    case 11: return k == "description" ? kDescription : -1;
    default: return -1;
  }
}

// True when the tag list holds every wanted tag as a text.
bool holdsAll(const Value* have, const std::vector<std::string>& want) {
  if (!have || !have->is_array()) return false;
  for (const auto& w : want)
    if (!std::any_of(have->as_array().begin(), have->as_array().end(),
                     [&](const Value& e) { return e.is_string() && e.as_string() == w; }))
      return false;
  return true;
}

// A stored priority outside 1 to 4 (or not a number) counts as low.
int64_t priorityFrom(std::optional<double> p) {
  if (!p) return kLowPriority;
  double d = *p;
  return d >= kLowPriority && d <= kUrgentPriority && d == std::floor(d) ? int64_t(d) : kLowPriority;
}

// A task read into a tree (the last of a key wins, as a lookup finds it).
struct TreeTask {
  const Value* task = nullptr;
  const Value* field[kTaskFields] = {};

  explicit TreeTask(const Value& t) : task(&t) {
    if (!t.is_object()) return;
    for (const auto& [k, v] : t.as_object())
      if (int f = taskField(k); f >= 0) field[f] = &v;
  }
  bool isText(TaskField f) const { return field[f] && field[f]->is_string(); }
  std::string_view text(TaskField f) const {
    return isText(f) ? std::string_view(field[f]->as_string()) : std::string_view();
  }
  bool flag(TaskField f) const { return field[f] && field[f]->is_bool() && field[f]->as_bool(); }
  std::optional<double> number(TaskField f) const {
    const Value* v = field[f];
    return v && v->is_number() ? std::optional<double>(v->as_double()) : std::nullopt;
  }
  bool tagged(const std::vector<std::string>& want) const { return holdsAll(field[kTagIds], want); }
};

// ---- the records' text ----------------------------------------------------

namespace sj = ferngrove::support::json;

// The escape our writer gives each byte below 0x20 (after the backslash).
char shortEscape(unsigned char c) {
  switch (c) {
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

// Scans the records' text, checking it whole. Fails (and the query reads
// the tree) on anything the reader refuses or the writer writes otherwise.
// A record found in the text: where it lies and the members a query reads.
struct TextTask {
  uint32_t at = 0, size = 0;
  Span field[kTaskFields];
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : b_(text.data()), p_(text.data()), e_(text.data() + text.size()) {}

  // Calls `each` with every record as it is read; stops when it answers
  // false.
  template <class F>
  bool run(F&& each) {
    if (size_t(e_ - b_) > json::kMaxText || size_t(e_ - b_) > UINT32_MAX) return false;
    ws();
    if (!eat('[')) return false;
    ws();
    if (eat(']')) return end();
    TextTask t;
    for (;;) {
      ws();
      if (p_ == e_ || *p_ != '{') return false;  // not a record: the tree names it
      t = TextTask{};
      t.at = offset(p_);
      if (!object(2, &t)) return false;
      t.size = offset(p_) - t.at;
      if (!each(t)) return false;
      ws();
      if (eat(']')) return end();
      if (!eat(',')) return false;
    }
  }

 private:
  const char* b_;
  const char* p_;
  const char* e_;
  // Each open object's keys, by depth, for the repeated-key check: a small
  // open-addressed table of their hashes, so that a key is compared only
  // with those whose hash it shares (a record's twenty keys pair by pair
  // were a good part of the scan).
  struct Keys {
    static constexpr size_t kSlots = 64, kMost = 40;  // kept at most 5/8 full
    std::string_view key[kMost];
    uint32_t hash[kMost];
    uint8_t slot[kSlots] = {};  // 1 + the key's index; 0 free
    size_t count = 0;
    std::vector<std::string_view> more;  // objects larger than that
    void clear() {
      if (count) std::memset(slot, 0, sizeof slot);
      count = 0;
      more.clear();
    }
    // False when the key is already there.
    bool add(std::string_view k) {
      if (count == kMost || !more.empty()) {
        if (more.empty()) more.assign(key, key + count);
        more.push_back(k);
        return true;  // checked at the end, sorted
      }
      uint64_t a = 0, b = 0;
      size_t n = k.size();
      if (n >= 8) {
        std::memcpy(&a, k.data(), 8);
        std::memcpy(&b, k.data() + n - 8, 8);
      } else {
        std::memcpy(&a, k.data(), n);
      }
      uint64_t m = (a * 0x9E3779B97F4A7C15ull) ^ ((b + n) * 0xC2B2AE3D27D4EB4Full);
      uint32_t h = uint32_t(m >> 32) ^ uint32_t(m);
      for (size_t i = h & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
        if (!slot[i]) {
          key[count] = k;
          hash[count] = h;
          slot[i] = uint8_t(++count);
          return true;
        }
        size_t j = slot[i] - 1u;
        if (hash[j] == h && key[j] == k) return false;
      }
    }
    bool distinct() {
      if (more.empty()) return true;
      std::sort(more.begin(), more.end());
      return std::adjacent_find(more.begin(), more.end()) == more.end();
    }
  };
  std::deque<Keys> keys_;

  uint32_t offset(const char* q) const { return uint32_t(q - b_); }
  void ws() {
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool eat(char c) {
    if (p_ == e_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool end() {
    ws();
    return p_ == e_;
  }
  bool word(const char* w, size_t n) {
    if (size_t(e_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }

  // A text in the writer's form: valid UTF-8, and escaped only where the
  // writer escapes (quote, backslash, control characters, the short forms
  // where there is one, lower-case hex).
  bool text(bool& escaped) {
    ++p_;
    for (;;) {
      p_ = sj::skip_plain(p_, e_);
      if (p_ == e_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        escaped = true;
        if (e_ - p_ < 2) return false;
        char x = p_[1];
        if (x == '"' || x == '\\' || x == 'b' || x == 'f' || x == 'n' || x == 'r' || x == 't') {
          p_ += 2;
          continue;
        }
        if (x != 'u' || e_ - p_ < 6 || p_[2] != '0' || p_[3] != '0') return false;
        auto hex = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1; };
        int hi = hex(p_[4]), lo = hex(p_[5]);
        if (hi < 0 || hi > 1 || lo < 0 || shortEscape(static_cast<unsigned char>(hi * 16 + lo))) return false;
        p_ += 6;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++p_;
      } else {
        size_t bad = 0;
        size_t n = ferngrove::support::utf8::sequence_at(std::string_view(p_, size_t(e_ - p_)), 0, &bad);
        if (n == 0) return false;
        p_ += n;
      }
    }
  }

  // A number in the form our writer gives the value it reads as: an integer
  // literal of the 64-bit kinds as it is ("-0" reads as a float and is
  // written "0"), any other literal only when it is JSON.stringify's text
  // of its double.
  bool number() {
    const char* start = p_;
    bool negative = eat('-');
    const char* digits = p_;
    if (p_ == e_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < e_ && *p_ >= '0' && *p_ <= '9') return false;
    } else {
      while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    const char* digitsEnd = p_;
    bool isFloat = false;
    if (p_ < e_ && *p_ == '.') {
      isFloat = true;
      ++p_;
      if (p_ == e_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
      isFloat = true;
      ++p_;
      if (p_ < e_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == e_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    std::string_view literal(start, size_t(p_ - start));
    if (!isFloat) {
      // Within the 64-bit kinds (more digits read as a float, written
      // otherwise): at most 19 digits always fit, 20 only unsigned.
      size_t n = size_t(digitsEnd - digits);
      if (negative && n == 1 && *digits == '0') return false;
      if (n < 19) return true;
      auto v = json::parse(literal);
      return v.ok() && (v.value().kind() == json::Kind::UInt || v.value().kind() == json::Kind::Int);
    }
    auto v = json::parse(literal);
    if (!v.ok() || v.value().kind() != json::Kind::Float) return false;
    std::string written;
    sj::write_js_to(written, v.value());
    return written == literal;
  }

  bool value(int depth, Span* into) {
    if (p_ == e_) return false;
    const char* start = p_;
    Kind kind;
    bool escaped = false;
    switch (*p_) {
      case '"':
        if (!text(escaped)) return false;
        kind = Kind::Text;
        break;
      case '{':
        if (!object(depth + 1, nullptr)) return false;
        kind = Kind::Object;
        break;
      case '[':
        if (!array(depth + 1)) return false;
        kind = Kind::Array;
        break;
      case 't':
        if (!word("true", 4)) return false;
        kind = Kind::True;
        break;
      case 'f':
        if (!word("false", 5)) return false;
        kind = Kind::False;
        break;
      case 'n':
        if (!word("null", 4)) return false;
        kind = Kind::Null;
        break;
      default: {
        if (!number()) return false;
        kind = std::memchr(start, '.', size_t(p_ - start)) || std::memchr(start, 'e', size_t(p_ - start)) ||
                       std::memchr(start, 'E', size_t(p_ - start))
                   ? Kind::Float
                   : Kind::Integer;
      }
    }
    if (into) *into = Span{offset(start), uint32_t(p_ - start), kind, escaped};
    return true;
  }

  bool array(int depth) {
    if (depth > json::kMaxDepth) return false;
    ++p_;
    if (eat(']')) return true;
    for (;;) {
      if (!value(depth, nullptr)) return false;
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  // An object with no white space in it; a record's (`task`) members that
  // a query reads are noted. Keys are compared as written: in the writer's
  // form one key has one text.
  bool object(int depth, TextTask* task) {
    if (depth > json::kMaxDepth) return false;
    ++p_;
    if (eat('}')) return true;
    if (keys_.size() <= size_t(depth)) keys_.resize(size_t(depth) + 1);
    const size_t d = size_t(depth);
    keys_[d].clear();
    for (;;) {
      if (p_ == e_ || *p_ != '"') return false;
      const char* k = p_;
      bool escaped = false;
      if (!text(escaped)) return false;
      std::string_view key(k + 1, size_t(p_ - k) - 2);
      if (!keys_[d].add(key)) return false;
      if (!eat(':')) return false;
      int f = task && !escaped ? taskField(key) : -1;
      if (!value(depth, f >= 0 ? &task->field[f] : nullptr)) return false;
      if (eat('}')) break;
      if (!eat(',')) return false;
    }
    return keys_[d].distinct();
  }

};

// A record of the text seen as the filter reads one. Texts with escapes
// are decoded when first read, into strings kept beside the records.
struct TextTaskView {
  const TextTask* t;
  std::string_view all;
  std::deque<std::string>* decoded;

  const Span& at(TaskField f) const { return t->field[f]; }
  std::string_view raw(const Span& s) const { return all.substr(s.at, s.size); }
  bool isText(TaskField f) const { return at(f).kind == Kind::Text; }
  std::string_view text(TaskField f) const {
    const Span& s = at(f);
    if (s.kind != Kind::Text) return {};
    std::string_view inner = all.substr(s.at + 1, s.size - 2);
    if (!s.escaped) return inner;
    // The text was checked: every escape is one of the writer's.
    std::string& out = decoded->emplace_back();
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] != '\\') {
        out += inner[i];
        continue;
      }
      char x = inner[++i];
      switch (x) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hex = [](char h) { return h <= '9' ? h - '0' : h - 'a' + 10; };
          out += char(hex(inner[i + 3]) * 16 + hex(inner[i + 4]));
          i += 4;
          break;
        }
        default: out += x;
      }
    }
    return out;
  }
  bool flag(TaskField f) const { return at(f).kind == Kind::True; }
  std::optional<double> number(TaskField f) const {
    const Span& s = at(f);
    if (s.kind != Kind::Integer && s.kind != Kind::Float) return std::nullopt;
    if (s.kind == Kind::Integer && s.size <= 18) {
      // Exact in 64 bits, converted as the reader's integer kinds are.
      std::string_view d = raw(s);
      bool negative = d[0] == '-';
      int64_t n = 0;
      for (char c : d.substr(negative ? 1 : 0)) n = n * 10 + (c - '0');
      return negative ? double(-n) : double(uint64_t(n));
    }
    auto v = json::parse(raw(s));
    return v.ok() ? std::optional<double>(v.value().as_double()) : std::nullopt;
  }
  bool tagged(const std::vector<std::string>& want) const {
    if (at(kTagIds).kind != Kind::Array) return false;
    auto v = json::parse(raw(at(kTagIds)));
    return v.ok() && holdsAll(&v.value(), want);
  }
};

// ---- the query ------------------------------------------------------------

struct TaskQuery {
  std::optional<std::string> profile, list, parent, dueFrom, dueTo;
  bool byList = false, byParent = false, byCompleted = false, completed = false, archived = false;
  std::vector<std::string> tags;
  std::string needle, sort;
  int64_t limit = 0;
};

Status readQuery(const Value& query, TaskQuery& q) {
  Reader r(query, "V2TaskQuery",
           {"profileId", "listId", "parentId", "completed", "archived", "tagIds", "search", "dueFrom", "dueTo", "sort",
            "limit"});
  q.profile = r.nullableText("profileId");
  q.byList = r.has("listId");
  q.byParent = r.has("parentId");
  q.byCompleted = r.has("completed");
  q.list = r.nullableText("listId");
  q.parent = r.nullableText("parentId");
  q.completed = r.boolean("completed", false);
  q.archived = r.boolean("archived", false);
  q.tags = r.texts("tagIds");
  q.needle = r.text("search", "");
  q.dueFrom = r.nullableText("dueFrom");
  q.dueTo = r.nullableText("dueTo");
  q.sort = r.text("sort", "rank");
  q.limit = r.integer("limit", 0);
  FG_WASM_CHECK(r.status());
  static const std::set<std::string_view> kSorts{"rank", "due", "created", "updated", "title", "priority"};
  if (!kSorts.count(q.sort)) return code("v2_workspace_query_invalid", "unknown sort " + q.sort);
  std::transform(q.needle.begin(), q.needle.end(), q.needle.begin(), [](unsigned char c) { return std::tolower(c); });
  return wasm::okStatus();
}

// A hit and its sort keys, taken once, not in every comparison. The order
// is the same as comparing the records themselves.
struct Keyed {
  size_t at, size;  // where the record is (in the list, or in the text)
  double order;
  std::string_view id;
  std::string_view text;  // the text a text sort compares
  double rank;            // rank, or the priority's weight
  bool hasRank;
};

template <class View>
bool keeps(const View& t, const TaskQuery& q) {
  // As isDeleted.
  if (t.flag(kDeleted) || t.isText(kDeletedAt)) return false;
  if (q.profile && t.text(kProfileId) != *q.profile) return false;
  if (q.byList && t.text(kListId) != (q.list ? std::string_view(*q.list) : std::string_view())) return false;
  if (q.byParent && t.text(kParentId) != (q.parent ? std::string_view(*q.parent) : std::string_view())) return false;
  if (q.byCompleted && t.flag(kCompleted) != q.completed) return false;
  if (!q.archived && t.isText(kArchivedAt)) return false;
  std::string_view due = t.text(kDueDate);
  if (q.dueFrom && (due.empty() || due.substr(0, 10) < std::string_view(*q.dueFrom))) return false;
  if (q.dueTo && (due.empty() || due.substr(0, 10) > std::string_view(*q.dueTo))) return false;
  if (!q.tags.empty() && !t.tagged(q.tags)) return false;
  if (!q.needle.empty()) {
    std::string hay = std::string(t.text(kTitle)) + "\n" + std::string(t.text(kDescription));
    std::transform(hay.begin(), hay.end(), hay.begin(), [](unsigned char c) { return std::tolower(c); });
    if (hay.find(q.needle) == std::string::npos) return false;
  }
  return true;
}

template <class View>
Keyed keyOf(const View& t, const TaskQuery& q, size_t at, size_t size) {
  Keyed k{at, size, t.number(kSortOrder).value_or(0), t.text(kId), {}, 0, false};
  if (q.sort == "rank") {
    auto rank = t.number(kRank);
    k.hasRank = rank.has_value();
    k.rank = rank.value_or(0);
  } else if (q.sort == "priority") {
    k.rank = double(priorityFrom(t.number(kPriority)));
  } else {
    k.text = t.text(q.sort == "due" ? kDueDate : q.sort == "created" ? kCreatedAt
                    : q.sort == "updated" ? kUpdatedAt : kTitle);
  }
  return k;
}

// Sorts the hits in the query's order and keeps as many as it asks for.
void order(std::vector<Keyed>& keyed, const TaskQuery& q) {
  const std::string& sort = q.sort;
  // Absent values sort last; ties fall back to the stored order, then id.
  auto tie = [](const Keyed& a, const Keyed& b) {
    if (a.order != b.order) return a.order < b.order;
    return a.id < b.id;
  };
  if (sort == "rank") {
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.hasRank != b.hasRank) return a.hasRank;
      if (a.hasRank && a.rank != b.rank) return a.rank < b.rank;
      return tie(a, b);
    });
  } else if (sort == "priority") {
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.rank != b.rank) return a.rank > b.rank;
      return tie(a, b);
    });
  } else {
    bool desc = sort == "updated";
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.text.empty() != b.text.empty()) return b.text.empty();
      if (a.text != b.text) return desc ? a.text > b.text : a.text < b.text;
      return tie(a, b);
    });
  }
  if (q.limit > 0 && size_t(q.limit) < keyed.size()) keyed.resize(size_t(q.limit));
}

}  // namespace

Result<Value> queryTasks(const Value& records, const Value& query) {
  if (!records.is_array()) return Err{std::string("V2Task: expected a list")};
  std::vector<TreeTask> views;
  views.reserve(records.as_array().size());
  for (const Value& t : records.as_array()) {
    // As storedList: the first record that is not one is the error.
    const TreeTask& v = views.emplace_back(t);
    if (!t.is_object()) return Err{std::string("V2Task: expected a record")};
    if (v.text(kId).empty()) return Err{std::string("V2Task: missing field `id`")};
  }
  TaskQuery q;
  FG_WASM_CHECK(readQuery(query, q));
  std::vector<Keyed> keyed;
  for (size_t i = 0; i < views.size(); ++i)
    if (keeps(views[i], q)) keyed.push_back(keyOf(views[i], q, i, 0));
  order(keyed, q);
  Value out = Value::array();
  for (const Keyed& k : keyed) out.push(*views[k.at].task);
  return out;
}

std::optional<std::string> queryTasksText(std::string_view records, const Value& query) {
  // A query the reader refuses is refused after the records are checked,
  // which the tree does.
  TaskQuery q;
  if (!readQuery(query, q).ok()) return std::nullopt;
  std::deque<std::string> decoded;
  std::vector<Keyed> keyed;
  size_t size = 2;
  bool read = Scanner(records).run([&](const TextTask& t) {
    TextTaskView v{&t, records, &decoded};
    // As storedList: a record without its id is named by the tree.
    if (t.field[kId].kind != Kind::Text || t.field[kId].size <= 2) return false;
    if (keeps(v, q)) {
      keyed.push_back(keyOf(v, q, t.at, t.size));
      size += t.size + 1;
    }
    return true;
  });
  if (!read) return std::nullopt;
  order(keyed, q);
  std::string out;
  out.reserve(size);
  out += '[';
  for (size_t n = 0; n < keyed.size(); ++n) {
    if (n) out += ',';
    out.append(records.substr(keyed[n].at, keyed[n].size));
  }
  out += ']';
  return out;
}

}  // namespace fg::store::workspace

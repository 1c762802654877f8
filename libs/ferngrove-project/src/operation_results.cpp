// Writing the results of the project operations, and their budget.
#include <cstring>
#include <type_traits>
#include <utility>

#include "ferngrove/project/operations.hpp"

namespace ferngrove::project {

namespace json = support::json;

namespace {

// Indexed by the position of the alternative held in the result's variant, so the order here must
// follow the order of the alternatives in ProjectOperationResult::Data. Swapping two entries still
// compiles and mislabels both results.
constexpr std::string_view kTypeNames[kOperationKindCount] = {
    "description", "files",      "search",  "file",  "outline",      "patch_proposed", "patch_applied",
    "git_status",  "git_diff",   "git_log", "flows", "flow_started", "cancelled"};

// Members of a record that is written once and dropped are moved into the
// JSON value; the others are copied.
template <bool Move, class M>
decltype(auto) take(M& m) {
  // The decltype(auto) return type keeps these as references: an rvalue in one case, a const
  // lvalue in the other. With plain auto a new object would be made at this point in both.
  if constexpr (Move) {
    return std::move(m);
  } else {
    return static_cast<const M&>(m);
  }
}

// Builds the "data" of each case. R is `const X&` (copy) or `X` (move).
template <bool Move>
struct Writer {
  template <class M>
  static decltype(auto) t(M& m) {
    return take<Move>(m);
  }
  // V is deduced as const when the record is const, and the items then are const too. That is how
  // the copying writer reaches nested records without a second overload.
  template <class V>
  static json::Value array(V& items) {
    json::Array out;
    out.reserve(items.size());
    for (auto& item : items) out.push_back(write(item));
    return json::Value(std::move(out));
  }
  // An empty optional leaves its key out altogether; it does not write null. The branch of a git
  // status is the exception and is handled in its own case.
  template <class Opt>
  static void optional(json::Value& obj, std::string_view key, Opt& value) {
    if (value) obj.set(key, json::Value(t(*value)));
  }

  // Picks the case at compile time from the record type with const removed, and calls itself
  // through array() for nested records. The keys and their order have to stay equal to those in
  // Emitter below, so a member added here must be added there as well.
  template <class R>
  static json::Value write(R& r) {
    using X = std::remove_const_t<R>;
    json::Value o = json::Value::object();
    if constexpr (std::is_same_v<X, RelativeProjectPath>) {
      return r.to_json();
    } else if constexpr (std::is_same_v<X, ProjectDescription>) {
      o.set("projectId", r.project_id.to_json());
      o.set("name", json::Value(t(r.name)));
      o.set("manifestDigest", r.manifest_digest.to_json());
      optional(o, "context", r.context);
    } else if constexpr (std::is_same_v<X, PagedPaths>) {
      o.set("paths", array(r.paths));
      o.set("truncated", r.truncated);
      optional(o, "nextCursor", r.next_cursor);
    } else if constexpr (std::is_same_v<X, SearchMatch>) {
      o.set("path", r.path.to_json());
      o.set("line", json::Value(r.line));
      o.set("text", json::Value(t(r.text)));
      o.set("truncated", r.truncated);
    } else if constexpr (std::is_same_v<X, SearchResultPage>) {
      o.set("matches", array(r.matches));
      o.set("truncated", r.truncated);
      optional(o, "nextCursor", r.next_cursor);
      // The four counts are written together or not at all: if one of them makes any() true, the
      // zero ones appear too.
      if (r.skipped.any()) {
        json::Value k = json::Value::object();
        k.set("tooLarge", json::Value(r.skipped.too_large));
        k.set("binary", json::Value(r.skipped.binary));
        k.set("notUtf8", json::Value(r.skipped.not_utf8));
        k.set("unreadable", json::Value(r.skipped.unreadable));
        o.set("skipped", json::Value(std::move(k)));
      }
    } else if constexpr (std::is_same_v<X, ReadFileResult>) {
      o.set("path", r.path.to_json());
      o.set("content", json::Value(t(r.content)));
      o.set("digest", r.digest.to_json());
      o.set("truncated", r.truncated);
      optional(o, "nextCursor", r.next_cursor);
      if (r.original_bytes) o.set("originalBytes", json::Value(*r.original_bytes));
    } else if constexpr (std::is_same_v<X, OutlineSymbol>) {
      o.set("name", json::Value(t(r.name)));
      o.set("kind", json::Value(t(r.kind)));
      o.set("line", json::Value(r.line));
      o.set("endLine", json::Value(r.end_line));
      o.set("signature", json::Value(t(r.signature)));
    } else if constexpr (std::is_same_v<X, OutlineResult>) {
      o.set("path", r.path.to_json());
      o.set("symbols", array(r.symbols));
      o.set("truncated", r.truncated);
    } else if constexpr (std::is_same_v<X, ProjectPatchSummary>) {
      o.set("id", r.id.to_json());
      o.set("digest", r.digest.to_json());
      o.set("summary", json::Value(t(r.summary)));
      o.set("paths", array(r.paths));
    } else if constexpr (std::is_same_v<X, FileDigest>) {
      o.set("path", r.path.to_json());
      o.set("digest", r.digest.to_json());
    } else if constexpr (std::is_same_v<X, PatchAppliedResult>) {
      o.set("patchId", r.patch_id.to_json());
      o.set("resultingDigests", array(r.resulting_digests));
      o.set("rolledBack", r.rolled_back);
    } else if constexpr (std::is_same_v<X, GitStatusEntry>) {
      o.set("path", r.path.to_json());
      o.set("status", json::Value(t(r.status)));
    } else if constexpr (std::is_same_v<X, GitStatusResult>) {
      // Unlike the optional members elsewhere, the key stays and carries null when there is no
      // branch, so a reader can rely on finding it.
      o.set("branch", r.branch ? json::Value(t(*r.branch)) : json::Value(nullptr));
      o.set("entries", array(r.entries));
      o.set("truncated", r.truncated);
    } else if constexpr (std::is_same_v<X, TextResult>) {
      o.set("text", json::Value(t(r.text)));
      o.set("truncated", r.truncated);
      if (r.original_bytes) o.set("originalBytes", json::Value(*r.original_bytes));
    } else if constexpr (std::is_same_v<X, GitLogEntry>) {
      o.set("commit", json::Value(t(r.commit)));
      o.set("summary", json::Value(t(r.summary)));
      o.set("authoredAt", json::Value(t(r.authored_at)));
    } else if constexpr (std::is_same_v<X, GitLogResult>) {
      o.set("entries", array(r.entries));
      o.set("truncated", r.truncated);
      optional(o, "nextCursor", r.next_cursor);
    } else if constexpr (std::is_same_v<X, FlowList>) {
      // The data of this case is a bare array, not an object. The object made at the top is
      // dropped.
      json::Array out;
      out.reserve(r.size());
      for (const PortableFlowSummary& f : r) out.push_back(f.to_json());
      return json::Value(std::move(out));
    } else if constexpr (std::is_same_v<X, PortableFlowSummary>) {
      return r.to_json();
    } else {
      // Stops the build when a record type without a case of its own gets here; without it, such a
      // type having a run_id would be written silently with that member alone. Note that this key
      // is in snake case, unlike the other keys of the results.
      static_assert(std::is_same_v<X, FlowStarted> || std::is_same_v<X, RunCancelled>);
      o.set("run_id", r.run_id.to_json());
    }
    return o;
  }
};

// Every byte sequence the writer emits must be UTF-8, or the front end
// would receive text that is not JSON. File contents and git output reach
// the results from outside, so this is checked, not assumed.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Eight ASCII bytes at a time: the common case for source text.
    while (end - p >= 8) {
      // Copying into a word avoids an unaligned read through a cast pointer. The mask tests the
      // top bit of the eight bytes at once, so the byte order of the machine does not matter.
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    // Text of, say, 16 ASCII bytes is used up by the loop above, and reading *p would then go past
    // the end.
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // n counts the continuation bytes after the lead byte, and cp starts with the payload bits of
    // the lead. Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80,
    // which is why the later check for overlong forms has no two-byte case.
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence needs n + 1 bytes. For E2 82 at the end of the text, two bytes remain and n is
    // 2, so it is refused before p[2] is read.
    if (static_cast<size_t>(end - p) <= n) return false;
    for (size_t i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Six bits come from each continuation byte. E2 82 AC starts with cp 0x2, becomes 0x82 and
      // then 0x20AC, the euro sign.
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    p += n + 1;
  }
  return true;
}

json::Value envelope(std::string_view type, json::Value data) {
  json::Value v = json::Value::object();
  v.set("type", type);
  v.set("data", std::move(data));
  return v;
}

}  // namespace

std::string_view ProjectOperationResult::type_name() const { return kTypeNames[data_.index()]; }

// Leaves the result intact: the lambda takes the record as const, so strings are copied into the
// value.
json::Value ProjectOperationResult::to_json() const {
  return envelope(type_name(), std::visit([](const auto& d) { return Writer<false>::write(d); }, data_));
}

// Strings are moved out of the records, so the result should be dropped afterwards. type_name()
// depends only on which alternative is held, and moving members out does not change that; the
// order in which the two arguments are evaluated is therefore free.
json::Value ProjectOperationResult::into_json() && {
  return envelope(type_name(), std::visit([](auto& d) { return Writer<true>::write(d); }, data_));
}

// ---------------------------------------------------------------------------
// Measuring and writing straight from the records, without building a JSON
// value: a 2 MiB answer is then never copied before it is written. The
// pieces are the ones to_json() builds, in the same order; strings go
// through the JSON writer's own escape function and are measured by its
// own size function (the tests hold the two to each other byte for byte).

namespace {

// Must agree with the length of std::to_string in Write. Starting at 1 covers zero; 2048 is
// divided three times and gives 4.
size_t decimal_size(uint64_t u) {
  size_t n = 1;
  while (u >= 10) u /= 10, ++n;
  return n;
}

// One of two sinks with the same three functions. It counts what Write would append and notes
// whether the strings are UTF-8. Text given to raw() is not checked, so only fixed JSON pieces
// belong there; text from a record goes through str().
struct Measure {
  size_t size = 0;
  bool utf8 = true;
  void raw(std::string_view s) { size += s.size(); }
  void str(std::string_view s) {
    size += json::escaped_size(s);
    // Once a bad string is found, later ones are no longer scanned, but their size is still added.
    utf8 = utf8 && valid_utf8(s);
  }
  void uint(uint64_t u) { size += decimal_size(u); }
};

// Appends to a string owned by the caller, which must outlive this object. It checks neither
// encoding nor size; that is left to a Measure pass made before it.
struct Write {
  std::string& out;
  void raw(std::string_view s) { out.append(s); }
  void str(std::string_view s) { json::write_string(out, s); }
  void uint(uint64_t u) { out += std::to_string(u); }
};

template <class E>
void emit_bool(E& e, bool b) {
  e.raw(b ? "true" : "false");
}
// The key is a ready piece of JSON with its leading comma and colon, as in ,"context": and so can
// only follow a member that is written unconditionally. An empty optional adds nothing, not even
// the comma.
template <class E>
void emit_opt(E& e, std::string_view key, const std::optional<std::string>& v) {
  if (!v) return;
  e.raw(key);
  e.str(*v);
}
template <class E>
void emit_opt(E& e, std::string_view key, const std::optional<uint64_t>& v) {
  if (!v) return;
  e.raw(key);
  e.uint(*v);
}
// The comma goes before each item but the first, so an empty list gives [] and no trailing comma
// can arise.
template <class E, class V, class F>
void emit_array(E& e, const V& items, F&& each) {
  e.raw("[");
  bool first = true;
  for (const auto& item : items) {
    if (!first) e.raw(",");
    first = false;
    each(item);
  }
  e.raw("]");
}

// Visitor that spells out the JSON of the record held by the variant. The sink E decides whether
// the pieces are counted or appended, so both passes see the same sequence. The comma operators
// run their calls from left to right, which keeps a key ahead of its value. No quotes are written
// around strings here; the sink's str() accounts for them.
template <class E>
struct Emitter {
  E& e;
  void path(const RelativeProjectPath& p) { e.str(p.str()); }
  void paths(const std::vector<RelativeProjectPath>& ps) {
    emit_array(e, ps, [&](const RelativeProjectPath& p) { path(p); });
  }

  // Identifiers and digests are taken through str(), where Writer calls their to_json(); the two
  // have to yield the same text.
  void operator()(const ProjectDescription& r) {
    e.raw(R"({"projectId":)"), e.str(r.project_id.str());
    e.raw(R"(,"name":)"), e.str(r.name);
    e.raw(R"(,"manifestDigest":)"), e.str(r.manifest_digest.str());
    emit_opt(e, R"(,"context":)", r.context);
    e.raw("}");
  }
  void operator()(const PagedPaths& r) {
    e.raw(R"({"paths":)"), paths(r.paths);
    e.raw(R"(,"truncated":)"), emit_bool(e, r.truncated);
    emit_opt(e, R"(,"nextCursor":)", r.next_cursor);
    e.raw("}");
  }
  void operator()(const SearchResultPage& r) {
    e.raw(R"({"matches":)");
    emit_array(e, r.matches, [&](const SearchMatch& m) {
      e.raw(R"({"path":)"), path(m.path);
      e.raw(R"(,"line":)"), e.uint(m.line);
      e.raw(R"(,"text":)"), e.str(m.text);
      e.raw(R"(,"truncated":)"), emit_bool(e, m.truncated), e.raw("}");
    });
    e.raw(R"(,"truncated":)"), emit_bool(e, r.truncated);
    emit_opt(e, R"(,"nextCursor":)", r.next_cursor);
    // The opening brace of the nested object sits in the first piece and its closing brace in the
    // last, so a count added here belongs between them.
    if (r.skipped.any()) {
      e.raw(R"(,"skipped":{"tooLarge":)"), e.uint(r.skipped.too_large);
      e.raw(R"(,"binary":)"), e.uint(r.skipped.binary);
      e.raw(R"(,"notUtf8":)"), e.uint(r.skipped.not_utf8);
      e.raw(R"(,"unreadable":)"), e.uint(r.skipped.unreadable), e.raw("}");
    }
    e.raw("}");
  }
  void operator()(const ReadFileResult& r) {
    e.raw(R"({"path":)"), path(r.path);
    e.raw(R"(,"content":)"), e.str(r.content);
    e.raw(R"(,"digest":)"), e.str(r.digest.str());
    e.raw(R"(,"truncated":)"), emit_bool(e, r.truncated);
    emit_opt(e, R"(,"nextCursor":)", r.next_cursor);
    // The type of the optional selects the overload: this one is written as a bare number, the
    // cursor above it as a string.
    emit_opt(e, R"(,"originalBytes":)", r.original_bytes);
    e.raw("}");
  }
  void operator()(const OutlineResult& r) {
    e.raw(R"({"path":)"), path(r.path);
    e.raw(R"(,"symbols":)");
    emit_array(e, r.symbols, [&](const OutlineSymbol& s) {
      e.raw(R"({"name":)"), e.str(s.name);
      e.raw(R"(,"kind":)"), e.str(s.kind);
      e.raw(R"(,"line":)"), e.uint(s.line);
      e.raw(R"(,"endLine":)"), e.uint(s.end_line);
      e.raw(R"(,"signature":)"), e.str(s.signature), e.raw("}");
    });
    e.raw(R"(,"truncated":)"), emit_bool(e, r.truncated), e.raw("}");
  }
  void operator()(const ProjectPatchSummary& r) {
    e.raw(R"({"id":)"), e.str(r.id.str());
    e.raw(R"(,"digest":)"), e.str(r.digest.str());
    e.raw(R"(,"summary":)"), e.str(r.summary);
    e.raw(R"(,"paths":)"), paths(r.paths), e.raw("}");
  }
  void operator()(const PatchAppliedResult& r) {
    e.raw(R"({"patchId":)"), e.str(r.patch_id.str());
    e.raw(R"(,"resultingDigests":)");
    emit_array(e, r.resulting_digests, [&](const FileDigest& d) {
      e.raw(R"({"path":)"), path(d.path);
      e.raw(R"(,"digest":)"), e.str(d.digest.str()), e.raw("}");
    });
    e.raw(R"(,"rolledBack":)"), emit_bool(e, r.rolled_back), e.raw("}");
  }
  void operator()(const GitStatusResult& r) {
    e.raw(R"({"branch":)");
    // Written by hand because emit_opt would leave the key out, while Writer keeps it with null.
    if (r.branch) {
      e.str(*r.branch);
    } else {
      e.raw("null");
    }
    e.raw(R"(,"entries":)");
    emit_array(e, r.entries, [&](const GitStatusEntry& s) {
      e.raw(R"({"path":)"), path(s.path);
      e.raw(R"(,"status":)"), e.str(s.status), e.raw("}");
    });
    e.raw(R"(,"truncated":)"), emit_bool(e, r.truncated), e.raw("}");
  }
  void operator()(const TextResult& r) {
    e.raw(R"({"text":)"), e.str(r.text);
    e.raw(R"(,"truncated":)"), emit_bool(e, r.truncated);
    emit_opt(e, R"(,"originalBytes":)", r.original_bytes);
    e.raw("}");
  }
  void operator()(const GitLogResult& r) {
    e.raw(R"({"entries":)");
    emit_array(e, r.entries, [&](const GitLogEntry& l) {
      e.raw(R"({"commit":)"), e.str(l.commit);
      e.raw(R"(,"summary":)"), e.str(l.summary);
      e.raw(R"(,"authoredAt":)"), e.str(l.authored_at), e.raw("}");
    });
    e.raw(R"(,"truncated":)"), emit_bool(e, r.truncated);
    emit_opt(e, R"(,"nextCursor":)", r.next_cursor);
    e.raw("}");
  }
  // Writer leaves this record to PortableFlowSummary::to_json(), but here its members are listed.
  // A change to that function must be repeated in these lines.
  void operator()(const FlowList& r) {
    emit_array(e, r, [&](const PortableFlowSummary& f) {
      e.raw(R"({"id":)"), e.str(f.id.str());
      e.raw(R"(,"label":)"), e.str(f.label);
      e.raw(R"(,"effect":)"), e.str(to_string(f.effect)), e.raw("}");
    });
  }
  // This record and the next give the same data; only the type in the envelope tells them apart.
  void operator()(const FlowStarted& r) { e.raw(R"({"run_id":)"), e.str(r.run_id.str()), e.raw("}"); }
  void operator()(const RunCancelled& r) { e.raw(R"({"run_id":)"), e.str(r.run_id.str()), e.raw("}"); }
};

// Both the measuring and the writing pass go through here, which is what makes the measured size
// usable as the exact allocation. An empty flow list gives {"type":"flows","data":[]}, which is 8
// + 7 + 8 + 2 + 1 = 26 bytes.
template <class E>
void emit(E& e, std::string_view type, const ProjectOperationResult::Data& data) {
  e.raw(R"({"type":)");
  e.str(type);
  e.raw(R"(,"data":)");
  std::visit(Emitter<E>{e}, data);
  e.raw("}");
}

// The encoding is judged first, so a result that is both badly encoded and too large reports the
// encoding. The size covers the envelope as well as the data, and a result of exactly
// kResultBudgetBytes passes.
ProjectStatus check(const Measure& m) {
  if (!m.utf8) return support::Err{ProjectError::canonical_serialization("a text of the result is not UTF-8")};
  if (m.size > kResultBudgetBytes) {
    return support::Err{ProjectError::invalid(
        "operation result", "serialized payload exceeds " + std::to_string(kResultBudgetBytes) + " bytes")};
  }
  return support::ok_unit;
}

}  // namespace

// Gives a size even for a result that validate() would refuse, since the UTF-8 flag is not looked
// at.
size_t ProjectOperationResult::written_size() const {
  Measure m;
  emit(m, type_name(), data_);
  return m.size;
}

// Applies neither the budget nor the UTF-8 check; checked_body() does both. The record is walked
// twice, once for the size and once for the text.
std::string ProjectOperationResult::body() const {
  std::string out;
  // One allocation of the exact size: growing a 2 MiB answer by doubling
  // costs more than writing it.
  out.reserve(written_size());
  Write w{out};
  emit(w, type_name(), data_);
  return out;
}

// Walks the record without building the text, so even a result far over the budget costs no large
// allocation here.
ProjectStatus ProjectOperationResult::validate() const {
  Measure m;
  emit(m, type_name(), data_);
  return check(m);
}

// A single measuring pass serves both the checks and the allocation. Calling validate() and then
// body() would measure twice before writing.
ProjectResult<std::string> ProjectOperationResult::checked_body() const {
  Measure m;
  emit(m, type_name(), data_);
  // Returns before reserving, so an oversized result is refused without memory being taken for it.
  FG_CHECK(check(m));
  std::string out;
  out.reserve(m.size);
  Write w{out};
  emit(w, type_name(), data_);
  return out;
}

}  // namespace ferngrove::project

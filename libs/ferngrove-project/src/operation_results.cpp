// Writing the results of the project operations, and their budget.
#include <cstring>
#include <type_traits>
#include <utility>

#include "ferngrove/project/operations.hpp"

namespace ferngrove::project {

namespace json = support::json;

namespace {

constexpr std::string_view kTypeNames[kOperationKindCount] = {
    "description", "files",      "search",  "file",  "outline",      "patch_proposed", "patch_applied",
    "git_status",  "git_diff",   "git_log", "flows", "flow_started", "cancelled"};

// Members of a record that is written once and dropped are moved into the
// JSON value; the others are copied.
template <bool Move, class M>
decltype(auto) take(M& m) {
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
  template <class V>
  static json::Value array(V& items) {
    json::Array out;
    out.reserve(items.size());
    for (auto& item : items) out.push_back(write(item));
    return json::Value(std::move(out));
  }
  template <class Opt>
  static void optional(json::Value& obj, std::string_view key, Opt& value) {
    if (value) obj.set(key, json::Value(t(*value)));
  }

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
      json::Array out;
      out.reserve(r.size());
      for (const PortableFlowSummary& f : r) out.push_back(f.to_json());
      return json::Value(std::move(out));
    } else if constexpr (std::is_same_v<X, PortableFlowSummary>) {
      return r.to_json();
    } else {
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
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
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
    if (static_cast<size_t>(end - p) <= n) return false;
    for (size_t i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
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

bool all_utf8(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::String: return valid_utf8(v.as_string());
    case json::Kind::Array:
      for (const json::Value& e : v.as_array())
        if (!all_utf8(e)) return false;
      return true;
    case json::Kind::Object:
      for (const auto& [k, e] : v.as_object())
        if (!valid_utf8(k) || !all_utf8(e)) return false;
      return true;
    default: return true;
  }
}

json::Value envelope(std::string_view type, json::Value data) {
  json::Value v = json::Value::object();
  v.set("type", type);
  v.set("data", std::move(data));
  return v;
}

}  // namespace

std::string_view ProjectOperationResult::type_name() const { return kTypeNames[data_.index()]; }

json::Value ProjectOperationResult::to_json() const {
  return envelope(type_name(), std::visit([](const auto& d) { return Writer<false>::write(d); }, data_));
}

json::Value ProjectOperationResult::into_json() && {
  return envelope(type_name(), std::visit([](auto& d) { return Writer<true>::write(d); }, data_));
}

std::string ProjectOperationResult::body() const { return json::write(to_json()); }

size_t ProjectOperationResult::written_size() const { return json::written_size(to_json()); }

ProjectStatus ProjectOperationResult::validate() const {
  const json::Value v = to_json();
  if (!all_utf8(v)) return support::Err{ProjectError::canonical_serialization("a text of the result is not UTF-8")};
  if (json::written_size(v) > kResultBudgetBytes) {
    return support::Err{ProjectError::invalid(
        "operation result", "serialized payload exceeds " + std::to_string(kResultBudgetBytes) + " bytes")};
  }
  return support::ok_unit;
}

}  // namespace ferngrove::project

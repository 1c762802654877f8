#include "ferngrove/project/policy.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <toml++/toml.h>

namespace ferngrove::project {

struct TomlValue::Impl {
  // The parsed document stays alive as long as any value taken from it.
  std::shared_ptr<const toml::table> document;
  const toml::node* node = nullptr;
};

std::string TomlValue::render() const {
  std::ostringstream os;
  os << toml::toml_formatter(*impl_->node);
  return os.str();
}

std::string_view TomlValue::type_name() const {
  switch (impl_->node->type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    default: return "none";
  }
}

std::string_view to_string(CapabilityMode mode) {
  switch (mode) {
    case CapabilityMode::Deny: return "false";
    case CapabilityMode::Allow: return "true";
    case CapabilityMode::Confirm: return "confirm";
  }
  return "false";
}

std::string_view to_string(FlowEffect effect) { return effect == FlowEffect::Verify ? "verify" : "inspect"; }

support::json::Value PortableFlowSummary::to_json() const {
  support::json::Value v = support::json::Value::object();
  v.set("id", id.to_json());
  v.set("label", label);
  v.set("effect", to_string(effect));
  return v;
}

std::vector<ValidationWarning> extension_warnings(std::string_view document,
                                                  const std::map<std::string, TomlValue>& extensions) {
  std::vector<ValidationWarning> out;
  out.reserve(extensions.size());
  for (const auto& [key, value] : extensions) {
    (void)value;
    out.push_back({std::string(document) + "." + key, "unknown v1 field preserved but assigned no authority"});
  }
  return out;
}

namespace {

// A text quoted the way the reader's messages quote offending values:
// quote and backslash escaped, \0 \t \r \n, and every character that is
// not printable or that extends a grapheme as \u{hex}.
std::string quote_text(std::string_view s) {
  std::string out = "\"";
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {  // not UTF-8; toml++ never hands us such text
      out += "\\u{fffd}";
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    const int8_t cat = u_charType(c);
    const bool unprintable = cat == U_CONTROL_CHAR || cat == U_FORMAT_CHAR || cat == U_SURROGATE ||
                             cat == U_PRIVATE_USE_CHAR || cat == U_UNASSIGNED || cat == U_LINE_SEPARATOR ||
                             cat == U_PARAGRAPH_SEPARATOR || (cat == U_SPACE_SEPARATOR && c != ' ');
    if (unprintable || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// How the reader's messages describe an offending value.
std::string describe(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string " + quote_text(n.as_string()->get());
    case toml::node_type::integer: return "integer `" + std::to_string(n.as_integer()->get()) + "`";
    case toml::node_type::floating_point: return "floating point `" + float_text(n.as_floating_point()->get()) + "`";
    case toml::node_type::boolean: return n.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    default: return "datetime";
  }
}

std::string at(const toml::source_region& where) {
  if (!where.begin) return {};
  return " at line " + std::to_string(where.begin.line) + " column " + std::to_string(where.begin.column);
}

// A failure of the typed read: the reason and where in the text it stands.
struct ReadError {
  std::string text;
};
using Read = support::Status<ReadError>;

ReadError fail(std::string reason, const toml::source_region& where) { return {std::move(reason) + at(where)}; }
ReadError wrong_type(const toml::node& n, std::string_view expected) {
  return fail("invalid type: " + describe(n) + ", expected " + std::string(expected), n.source());
}

// Keys of a table in the order they stand in the document; toml++ keeps
// them sorted by name.
std::vector<std::pair<const toml::key*, const toml::node*>> document_order(const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> out;
  out.reserve(t.size());
  for (const auto& [k, v] : t) out.emplace_back(&k, &v);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return out;
}

constexpr std::string_view kCapabilityNames[] = {"read",        "search",    "outline",    "propose_patch", "apply_patch",
                                                 "git_inspect", "run_flows", "git_commit", "network"};
constexpr size_t kCapabilityCount = std::size(kCapabilityNames);

std::string capability_list() {
  std::string out = "one of ";
  for (size_t i = 0; i < kCapabilityCount; ++i) {
    if (i) out += ", ";
    out += "`" + std::string(kCapabilityNames[i]) + "`";
  }
  return out;
}

Read read_bool(const toml::node& n, bool& out) {
  if (!n.is_boolean()) return support::Err{wrong_type(n, "a boolean")};
  out = n.as_boolean()->get();
  return support::ok_unit;
}

Read read_mode(const toml::node& n, CapabilityMode& out) {
  if (n.is_boolean()) {
    out = n.as_boolean()->get() ? CapabilityMode::Allow : CapabilityMode::Deny;
    return support::ok_unit;
  }
  if (n.is_string()) {
    const std::string& s = n.as_string()->get();
    if (s == "confirm") {
      out = CapabilityMode::Confirm;
      return support::ok_unit;
    }
    return support::Err{
        fail("unsupported capability mode " + quote_text(s) + "; expected true, false, or \"confirm\"", n.source())};
  }
  return support::Err{fail("data did not match any variant of untagged enum Wire", n.source())};
}

Read read_flows(const toml::node& n, std::set<FlowId>& out) {
  const toml::array* arr = n.as_array();
  if (!arr) return support::Err{wrong_type(n, "a sequence")};
  for (const toml::node& e : *arr) {
    if (!e.is_string()) return support::Err{wrong_type(e, "a string")};
    auto id = FlowId::parse(e.as_string()->get());
    if (!id.ok()) return support::Err{fail(id.error().display(), e.source())};
    out.insert(std::move(id).value());
  }
  return support::ok_unit;
}

Read read_capability(size_t index, const toml::node& n, RequestedCapabilities& caps) {
  switch (index) {
    case 0: return read_bool(n, caps.read);
    case 1: return read_bool(n, caps.search);
    case 2: return read_bool(n, caps.outline);
    case 3: return read_bool(n, caps.propose_patch);
    case 4: return read_mode(n, caps.apply_patch);
    case 5: return read_bool(n, caps.git_inspect);
    case 6: return read_flows(n, caps.run_flows);
    case 7: return read_bool(n, caps.git_commit);
    default: return read_bool(n, caps.network);
  }
}

// Fields not given keep the defaults the struct starts with.
Read read_capabilities(const toml::node& n, RequestedCapabilities& caps) {
  if (const toml::table* t = n.as_table()) {
    for (const auto& [key, value] : document_order(*t)) {
      const auto* name = std::find(std::begin(kCapabilityNames), std::end(kCapabilityNames), key->str());
      if (name == std::end(kCapabilityNames)) {
        return support::Err{
            fail("unknown field `" + std::string(key->str()) + "`, expected " + capability_list(), key->source())};
      }
      FG_CHECK(read_capability(static_cast<size_t>(name - std::begin(kCapabilityNames)), *value, caps));
    }
    return support::ok_unit;
  }
  if (const toml::array* a = n.as_array()) {
    if (a->size() > kCapabilityCount) {
      return support::Err{fail("invalid length " + std::to_string(a->size()) +
                                   ", expected struct RequestedCapabilities with 9 elements",
                               n.source())};
    }
    for (size_t i = 0; i < a->size(); ++i) FG_CHECK(read_capability(i, *a->get(i), caps));
    return support::ok_unit;
  }
  return support::Err{wrong_type(n, "struct RequestedCapabilities")};
}

Read read_schema_version(const toml::node& n, uint32_t& out) {
  if (!n.is_integer()) return support::Err{wrong_type(n, "u32")};
  const int64_t v = n.as_integer()->get();
  if (v < 0 || v > int64_t{std::numeric_limits<uint32_t>::max()}) {
    return support::Err{fail("invalid value: " + describe(n) + ", expected u32", n.source())};
  }
  out = static_cast<uint32_t>(v);
  return support::ok_unit;
}

ProjectError parse_error(std::string message) { return ProjectError::parse(kPolicyDocument, message); }

}  // namespace

ProjectResult<ParsedPolicy> parse_project_policy(std::string_view text) {
  auto document = std::make_shared<toml::table>();
  try {
    *document = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return support::Err{parse_error(std::string(e.description()) + at(e.source()))};
  }

  ProjectPolicy policy;
  bool have_version = false;
  for (const auto& [key, value] : document_order(*document)) {
    const std::string_view name = key->str();
    Read r = support::ok_unit;
    if (name == "schema_version") {
      have_version = true;
      r = read_schema_version(*value, policy.schema_version);
    } else if (name == "capabilities") {
      r = read_capabilities(*value, policy.capabilities);
    } else {
      policy.extensions.emplace(std::string(name),
                                TomlValue(std::make_shared<const TomlValue::Impl>(TomlValue::Impl{document, value})));
    }
    if (!r.ok()) return support::Err{parse_error(std::move(r).error().text)};
  }
  if (!have_version) return support::Err{parse_error("missing field `schema_version`")};
  if (policy.schema_version != kPolicySchemaVersion) {
    return support::Err{ProjectError::unsupported_schema(kPolicyDocument, policy.schema_version, kPolicySchemaVersion)};
  }
  auto warnings = extension_warnings(kPolicyDocument, policy.extensions);
  return ParsedPolicy{std::move(policy), std::move(warnings)};
}

}  // namespace ferngrove::project

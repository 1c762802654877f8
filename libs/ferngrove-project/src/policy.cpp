/*
 * Reads the project policy from TOML and puts policy values into words for output.
 * parse_project_policy parses the text, then reads the two known top-level keys; capabilities go
 * through read_capabilities and read_capability to a reader for a boolean, a mode or a set of
 * flows. Other top-level keys become extensions, whose values point into the parsed document and
 * share ownership of it. Read failures become a ProjectError with a position. The schema version
 * is compared after the whole record has been read, and the warnings are built last.
 */
#include "ferngrove/project/policy.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <sstream>
#include "ferngrove/project/toml.hpp"

#include "ferngrove/project/document.hpp"

namespace ferngrove::project {

struct TomlValue::Impl {
  // The parsed document stays alive as long as any value taken from it.
  std::shared_ptr<const toml::table> document;
  // Points into the document above and does not own the node. It must be set before render() or
  // type_name() runs, as both dereference it without a test.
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

// Uses the spellings read_mode takes: the booleans false and true, and the word confirm.
std::string_view to_string(CapabilityMode mode) {
  switch (mode) {
    case CapabilityMode::Deny: return "false";
    case CapabilityMode::Allow: return "true";
    case CapabilityMode::Confirm: return "confirm";
  }
  // Reached only by a value outside the enumerators, which is then shown as denied.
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
    // Warnings come out in key order, as the map is sorted. The key "x" in a document named "p" is
    // reported as "p.x".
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
  // U8_NEXT works with signed 32-bit offsets here, so the text must be short enough for its size
  // to fit.
  const auto n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past the whole character and makes c negative for ill-formed bytes. start keeps the
    // beginning, so that a printable character can be copied as its original bytes.
    U8_NEXT(p, i, n, c);
    if (c < 0) {  // not UTF-8; toml++ never hands us such text
      out += "\\u{fffd}";
      continue;
    }
    switch (c) {
      // Inside this switch, continue starts the next round of the while loop. Without it a tab
      // would also reach the category test as a control character and be written twice.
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

using toml_doc::Failure;
using toml_doc::ReadStatus;

// The order is shared with the switch in read_capability, and it also fixes the positions when the
// capabilities are given as an array. A change here must be made there too.
constexpr std::string_view kCapabilityNames[] = {"read",        "search",    "outline",    "propose_patch", "apply_patch",
                                                 "git_inspect", "run_flows", "git_commit", "network"};

ReadStatus read_bool(const toml::node& n, bool& out) {
  FG_TRY(out, toml_doc::read_bool(n));
  return support::ok_unit;
}

ReadStatus read_mode(const toml::node& n, CapabilityMode& out) {
  // value_exact does not convert between types, so the integer 1 is not taken for true; it falls
  // through to the last error. A string other than "confirm" gets its own message that quotes it.
  if (auto b = n.value_exact<bool>()) {
    out = *b ? CapabilityMode::Allow : CapabilityMode::Deny;
    return support::ok_unit;
  }
  if (auto s = n.value_exact<std::string>()) {
    if (*s == "confirm") {
      out = CapabilityMode::Confirm;
      return support::ok_unit;
    }
    return support::Err{Failure{"unsupported capability mode " + quote_text(*s) + "; expected true, false, or \"confirm\"",
                                n.source().begin}};
  }
  return support::Err{Failure{"data did not match any variant of untagged enum Wire", n.source().begin}};
}

ReadStatus read_flows(const toml::node& n, std::set<FlowId>& out) {
  FG_TRY(auto ids, toml_doc::read_array<FlowId>(n, [](const toml::node& e) { return toml_doc::read_parsed<FlowId>(e); }));
  // The ids are added to whatever the set already holds, and an id listed twice is kept once.
  for (FlowId& id : ids) out.insert(std::move(id));
  return support::ok_unit;
}

ReadStatus read_capability(size_t index, const toml::node& n, RequestedCapabilities& caps) {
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

// A table, an inline table or the array of the nine values; fields not given
// keep the defaults the struct starts with. Keys outside the nine are refused.
ReadStatus read_capabilities(const toml::node& n, RequestedCapabilities& caps) {
  toml_doc::RecordShape shape{"struct RequestedCapabilities", {}, true, true};
  // Marking the names as not required is what lets a table list only some of them.
  for (std::string_view name : kCapabilityNames) shape.fields.push_back({name, false});
  return toml_doc::read_record(n, shape, [&](size_t i, const toml::node& v) { return read_capability(i, v, caps); });
}

ProjectError parse_error(const Failure& f) { return ProjectError::parse(kPolicyDocument, f.with_position()); }

}  // namespace

ProjectResult<ParsedPolicy> parse_project_policy(std::string_view text) {
  auto parsed = toml_doc::parse(text);
  if (!parsed.ok()) return support::Err{parse_error(parsed.error())};
  // Moved into shared ownership before reading starts, because the extensions store addresses of
  // nodes inside this table. Moving the table later would leave them pointing at the wrong place.
  auto document = std::make_shared<const toml::table>(std::move(parsed).value());

  // Top-level keys other than the two declared ones are kept, whatever their
  // value, and never make the file fail.
  ProjectPolicy policy;
  // Index 0 is the version and index 1 the capabilities, as the first callback below expects. The
  // second callback receives the keys not listed here.
  const toml_doc::RecordShape shape{"struct ProjectPolicy", {{"schema_version", true}, {"capabilities", false}}, false,
                                    false};
  ReadStatus r = toml_doc::read_record(
      *document, shape,
      [&](size_t i, const toml::node& v) -> ReadStatus {
        if (i == 0) {
          FG_TRY(policy.schema_version, toml_doc::read_u32(v));
          return support::ok_unit;
        }
        return read_capabilities(v, policy.capabilities);
      },
      [&](std::string_view key, const toml::node& v) -> ReadStatus {
        // Each value takes its own share of the document, so the node address stays valid after
        // this function returns and after the policy is moved.
        policy.extensions.emplace(std::string(key),
                                  TomlValue(std::make_shared<const TomlValue::Impl>(TomlValue::Impl{document, &v})));
        return support::ok_unit;
      });
  if (!r.ok()) return support::Err{parse_error(r.error())};
  // A file with both a malformed capability and an unsupported version is reported for the
  // capability, since reading comes first.
  if (policy.schema_version != kPolicySchemaVersion) {
    return support::Err{ProjectError::unsupported_schema(kPolicyDocument, policy.schema_version, kPolicySchemaVersion)};
  }
  // Has to run before the policy is moved out on the next line, which would take the extensions
  // with it.
  auto warnings = extension_warnings(kPolicyDocument, policy.extensions);
  return ParsedPolicy{std::move(policy), std::move(warnings)};
}

}  // namespace ferngrove::project

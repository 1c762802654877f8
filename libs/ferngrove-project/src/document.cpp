/*
 * Parses TOML text and turns its nodes into checked values, with failures that carry a reason and,
 * where known, a source position. A caller first gets a table from parse, then hands nodes to
 * read_record, which matches them against a shape and calls back once per field found. Those
 * callbacks use the small readers such as read_string and read_u32, and the first failure ends the
 * whole read. The failure builders share describe and one_of so that messages keep one wording.
 * quote_string goes the other way and writes a text as a TOML string.
 */
#include "ferngrove/project/document.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>

#include "toml_guard.hpp"

namespace ferngrove::project::toml_doc {
namespace {

std::optional<toml::source_position> where(const toml::node& n) {
  const auto& pos = n.source().begin;
  if (pos.line == 0) return std::nullopt;
  return pos;
}

// Seventeen significant digits tell any two doubles apart, so 0.1 shows as 0.10000000000000001. A
// whole number such as 3 would print like an integer and becomes "3.0"; the letter n in the search
// set keeps "nan" and "inf" from getting that ending.
std::string float_text(double d) {
  std::ostringstream os;
  os.precision(17);
  os << d;
  std::string s = os.str();
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string Failure::with_position() const {
  if (!at) return reason;
  return reason + " at line " + std::to_string(at->line) + " column " + std::to_string(at->column);
}

Read<toml::table> parse(std::string_view text) {
  // Declared outside the try block because the handler needs guarded->replaced to put the original
  // wording back into the parser's message. When there is no guarded text, the caller's own text
  // is parsed and the message stays as it is.
  auto guarded = detail::guard_for_parser(text);
  try {
    return toml::parse(guarded ? std::string_view(guarded->text) : text);
  } catch (const toml::parse_error& e) {
    std::string reason(e.description());
    const toml::source_position at = e.source().begin;
    if (guarded) reason = detail::restore_replaced(std::move(reason), at.line, at.column, guarded->replaced);
    return support::Err{Failure{std::move(reason), at}};
  }
}

std::vector<Entry> in_document_order(const toml::table& table) {
  std::vector<Entry> out;
  out.reserve(table.size());
  for (auto&& [k, v] : table) out.push_back(Entry{k.str(), &v, k.source().begin});
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  return out;
}

// Names a value the way the failure messages show it, for example integer `5`. Dates, times,
// tables and arrays give their kind without content. The switch on the type is what makes each
// dereference of value() valid.
std::string describe(const toml::node& v) {
  switch (v.type()) {
    case toml::node_type::string: {
      std::string s = "string ";
      // The same escaping as the JSON reader's description of a string.
      s += debug_quote(*v.value<std::string_view>());
      return s;
    }
    case toml::node_type::integer: return "integer `" + std::to_string(*v.value<int64_t>()) + "`";
    case toml::node_type::floating_point: return "floating point `" + float_text(*v.value<double>()) + "`";
    case toml::node_type::boolean: return std::string("boolean `") + (*v.value<bool>() ? "true" : "false") + "`";
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    case toml::node_type::none: break;
  }
  return "nothing";
}

// One name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`. An empty list would
// leave a dangling "one of ", which is why unknown_field handles that case itself.
std::string one_of(const std::vector<std::string_view>& names) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string s = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += tick(names[i]);
  }
  return s;
}

Failure invalid_type(const toml::node& v, std::string_view expected) {
  return {"invalid type: " + describe(v) + ", expected " + std::string(expected), where(v)};
}
Failure invalid_value(const toml::node& v, std::string_view expected) {
  return {"invalid value: " + describe(v) + ", expected " + std::string(expected), where(v)};
}
Failure invalid_length(size_t n, std::string_view expected, const toml::node& at) {
  return {"invalid length " + std::to_string(n) + ", expected " + std::string(expected), where(at)};
}
// A missing field has no node of its own, so the position is that of the enclosing record.
Failure missing_field(std::string_view name, const toml::node& record) {
  return {"missing field `" + std::string(name) + "`", where(record)};
}
// Takes the position from the caller, since the key's place is wanted here and a value node knows
// just its own.
Failure unknown_field(std::string_view key, const std::vector<std::string_view>& expected, toml::source_position at) {
  std::string r = "unknown field `" + std::string(key) + "`, ";
  r += expected.empty() ? "there are no fields" : "expected " + one_of(expected);
  return {std::move(r), at};
}
Failure rule_failed(const ProjectError& e, const toml::node& value) { return {e.display(), where(value)}; }

Read<std::string> read_string(const toml::node& v) {
  if (auto s = v.value_exact<std::string>()) return std::move(*s);
  return support::Err{invalid_type(v, "a string")};
}

Read<bool> read_bool(const toml::node& v) {
  if (auto b = v.value_exact<bool>()) return *b;
  return support::Err{invalid_type(v, "a boolean")};
}

namespace {
// value_exact accepts no conversion, so 1.0 is a wrong type, not the integer 1. The sign test has
// to come before the cast: -1 would become the largest uint64_t and pass as a u64. For u32,
// 4294967296 is one above the limit and gives an invalid value.
template <class U>
Read<U> read_unsigned(const toml::node& v, std::string_view expected) {
  auto i = v.value_exact<int64_t>();
  if (!i) return support::Err{invalid_type(v, expected)};
  if (*i < 0 || static_cast<uint64_t>(*i) > std::numeric_limits<U>::max()) {
    return support::Err{invalid_value(v, expected)};
  }
  return static_cast<U>(*i);
}
}  // namespace

Read<uint32_t> read_u32(const toml::node& v) { return read_unsigned<uint32_t>(v, "u32"); }
Read<uint64_t> read_u64(const toml::node& v) { return read_unsigned<uint64_t>(v, "u64"); }

// Accepts a table, matched by key, or, where the shape allows it, an array matched by position.
// on_field receives the index of the field in shape.fields, so callers' switches depend on that
// order.
ReadStatus read_record(const toml::node& value, const RecordShape& shape, const FieldReader& on_field,
                       const UnknownReader& on_unknown) {
  const size_t n_fields = shape.fields.size();
  if (const toml::array* arr = value.as_array(); arr && shape.array_form) {
    // One past the last required field, because an array can leave out fields at its end but
    // cannot skip one in the middle. With repository_id and alias required and two optional fields
    // after them, this is 2: an array of two is enough, an array of one is refused.
    size_t required = 0;
    for (size_t i = 0; i < n_fields; ++i) {
      if (shape.fields[i].required) required = i + 1;
    }
    // Elements are read before the length is judged, so a bad element is reported ahead of a wrong
    // count.
    for (size_t i = 0; i < arr->size() && i < n_fields; ++i) FG_CHECK(on_field(i, *arr->get(i)));
    if (arr->size() < required) {
      return support::Err{invalid_length(
          arr->size(), std::string(shape.expecting) + " with " + std::to_string(n_fields) + " elements", value)};
    }
    if (arr->size() > n_fields) {
      return support::Err{
          invalid_length(arr->size(), std::to_string(n_fields) + " elements in sequence", value)};
    }
    return support::ok_unit;
  }
  const toml::table* tbl = value.as_table();
  if (!tbl) return support::Err{invalid_type(value, shape.expecting)};
  std::vector<bool> seen(n_fields, false);
  for (const Entry& e : in_document_order(*tbl)) {
    size_t i = 0;
    while (i < n_fields && shape.fields[i].name != e.key) ++i;
    if (i == n_fields) {
      // An unlisted key is an error when the shape denies it, is passed over when there is no
      // on_unknown, and otherwise goes to that callback.
      if (shape.deny_unknown || !on_unknown) {
        if (!shape.deny_unknown) continue;
        std::vector<std::string_view> names;
        for (const Field& f : shape.fields) names.push_back(f.name);
        return support::Err{unknown_field(e.key, names, e.at)};
      }
      FG_CHECK(on_unknown(e.key, *e.value));
      continue;
    }
    seen[i] = true;
    FG_CHECK(on_field(i, *e.value));
  }
  // Runs after the present keys were read, so a bad value is reported before a missing field, and
  // of several missing fields the first in shape order is named.
  for (size_t i = 0; i < n_fields; ++i) {
    if (shape.fields[i].required && !seen[i]) return support::Err{missing_field(shape.fields[i].name, value)};
  }
  return support::ok_unit;
}

// Bytes from 0x80 up are copied unchanged, so the result is valid TOML only if the text is valid
// UTF-8; the caller has to check that.
std::string quote_string(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", b);
      out += buf;
    } else {
      out += static_cast<char>(b);
    }
  }
  out += '"';
  return out;
}

}  // namespace ferngrove::project::toml_doc

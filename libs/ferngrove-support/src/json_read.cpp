// Typed reading of Values with the reader's error texts.
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ferngrove/support/json.hpp"
#include "json_number.hpp"

namespace ferngrove::support::json {
namespace {

// Decodes one code point of valid UTF-8 (the parser and the builders only
// hold valid text; a stray byte is taken as itself).
char32_t next_code_point(std::string_view s, size_t& i) {
  // Read as unsigned so that bytes from 0x80 up compare as 128 to 255, not as negative numbers
  // where char is signed.
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (b >= 0x80 && b < 0xC0) len = 1;
  // A sequence cut off by the end of the text also yields just its first byte, which keeps the
  // loop below from reading past s.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  // Each continuation byte adds its low six bits: for C3 A9, 0x03 shifted left by six and joined
  // with 0x29 gives 0xE9.
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Debug quoting of a text: control, format, separator, private-use and
// unassigned characters (the space excepted) and combining marks are written
// as \u{hex}.
void append_debug_quoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t cp = next_code_point(s, i);
    // The continue statements belong to the while loop, so a character with a short escape skips
    // the class test below.
    switch (cp) {
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    bool escape;
    if (cp >= 0x20 && cp < 0x7F) {
      escape = false;
    } else {
      int8_t t = u_charType(static_cast<UChar32>(cp));
      bool unprintable = t == U_CONTROL_CHAR || t == U_FORMAT_CHAR || t == U_SURROGATE ||
                         t == U_PRIVATE_USE_CHAR || t == U_UNASSIGNED || t == U_LINE_SEPARATOR ||
                         t == U_PARAGRAPH_SEPARATOR || t == U_SPACE_SEPARATOR;
      escape = unprintable || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
    }
    if (escape) {
      static constexpr char kHex[] = "0123456789abcdef";
      char digits[8];
      int n = 0;
      char32_t v = cp;
      do {
        digits[n++] = kHex[v & 15];
        v >>= 4;
      } while (v);
      out += "\\u{";
      while (n) out += digits[--n];
      out += '}';
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
}

std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// Tells a wrong kind (invalid_type) from a number that does not fit (invalid_value). Kind::Int
// counts as not fitting, which holds as long as that kind carries negative numbers and the others
// come as Kind::UInt. Floats are not converted, not even 1.0. For uint8_t, 255 passes and 300
// gives "invalid value: integer `300`, expected u8".
template <class T>
Result<T> read_unsigned(const Value& v, const char* expected) {
  switch (v.kind()) {
    case Kind::UInt:
      if (v.as_uint() <= std::numeric_limits<T>::max()) return static_cast<T>(v.as_uint());
      return Err{invalid_value(v, expected)};
    case Kind::Int: return Err{invalid_value(v, expected)};
    default: return Err{invalid_type(v, expected)};
  }
}

template <class T>
Result<T> read_signed(const Value& v, const char* expected) {
  switch (v.kind()) {
    case Kind::UInt:
      // The limit is widened to uint64_t so that both sides compare unsigned: for int8_t, 127
      // passes and 128 is refused.
      if (v.as_uint() <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v.as_uint());
      return Err{invalid_value(v, expected)};
    case Kind::Int:
      // Testing the lower bound alone relies on Kind::Int holding negative numbers: for int8_t,
      // -128 passes and -129 is refused.
      if (v.as_int() >= std::numeric_limits<T>::min()) return static_cast<T>(v.as_int());
      return Err{invalid_value(v, expected)};
    default: return Err{invalid_type(v, expected)};
  }
}

}  // namespace

// Scalars and strings are shown with their value, a string in full however long; arrays and
// objects are named by one word, so their contents stay out of the message.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Kind::Float: return "floating point `" + detail::describe_double(v.as_double()) + "`";
    case Kind::String: {
      std::string out = "string ";
      append_debug_quoted(out, v.as_string());
      return out;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// Meant for a value of an accepted kind whose content is refused, such as a number out of range; a
// wrong kind goes through invalid_type.
std::string invalid_value(const Value& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_length(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string one_of(const std::vector<std::string_view>& names) {
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: return "`" + std::string(names[0]) + "`";
    case 2: return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    default: return "one of " + quoted_list(names);
  }
}

std::string unknown_field(std::string_view name, const std::vector<std::string_view>& expected) {
  // Answered before one_of is asked, because its text for an empty list speaks of variants and
  // would follow the word "expected".
  if (expected.empty()) return "unknown field `" + std::string(name) + "`, there are no fields";
  return "unknown field `" + std::string(name) + "`, expected " + one_of(expected);
}

std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& expected) {
  if (expected.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
  return "unknown variant `" + std::string(name) + "`, expected " + one_of(expected);
}

Result<std::string> read_string(const Value& v) {
  if (!v.is_string()) return Err{invalid_type(v, "a string")};
  return v.as_string();
}

Result<bool> read_bool(const Value& v) {
  if (!v.is_bool()) return Err{invalid_type(v, "a boolean")};
  return v.as_bool();
}

Result<uint64_t> read_u64(const Value& v) { return read_unsigned<uint64_t>(v, "u64"); }
Result<uint32_t> read_u32(const Value& v) { return read_unsigned<uint32_t>(v, "u32"); }
Result<uint16_t> read_u16(const Value& v) { return read_unsigned<uint16_t>(v, "u16"); }
Result<uint8_t> read_u8(const Value& v) { return read_unsigned<uint8_t>(v, "u8"); }
Result<int64_t> read_i64(const Value& v) { return read_signed<int64_t>(v, "i64"); }
Result<int32_t> read_i32(const Value& v) { return read_signed<int32_t>(v, "i32"); }
Result<int16_t> read_i16(const Value& v) { return read_signed<int16_t>(v, "i16"); }
Result<int8_t> read_i8(const Value& v) { return read_signed<int8_t>(v, "i8"); }

// Integers are accepted too and converted; above 2^53 they may be rounded, so 9007199254740993
// reads as 9007199254740992.
Result<double> read_f64(const Value& v) {
  if (!v.is_number()) return Err{invalid_type(v, "f64")};
  return v.as_double();
}

Result<float> read_f32(const Value& v) {
  if (!v.is_number()) return Err{invalid_type(v, "f32")};
  return static_cast<float>(v.as_double());
}

// Matches v against the shape and hands each known value to sink with the index of its field in
// shape.fields, not its name. An error can come after sink has already been called, so what ctx
// holds is complete only when the result is ok. Optional fields that are absent cause no call.
Status<> read_record_raw(const Value& v, const RecordShape& shape, void* ctx, FieldSink sink) {
  const auto& fields = shape.fields;
  if (v.is_object()) {
    const Object& members = v.as_object();
    std::vector<const Member*> order;
    order.reserve(members.size());
    for (const Member& m : members) order.push_back(&m);
    // Members are visited in key order, so the calls to sink, and which error is met first, do not
    // depend on the order in the object. With fields b, a and the input {"b":1,"a":2}, sink gets
    // index 1, then index 0. Stability keeps equal keys in their original order.
    std::stable_sort(order.begin(), order.end(),
                     [](const Member* a, const Member* b) { return a->first < b->first; });
    std::vector<bool> seen(fields.size(), false);
    for (const Member* m : order) {
      // The value fields.size() stands for "no such field" until a name matches.
      size_t index = fields.size();
      for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == m->first) {
          index = i;
          break;
        }
      if (index == fields.size()) {
        if (!shape.deny_unknown) continue;
        std::vector<std::string_view> names;
        for (const Field& f : fields) names.push_back(f.name);
        return Err{unknown_field(m->first, names)};
      }
      // Equal keys are neighbours after the sort, but sink has already had the first value:
      // {"a":1,"a":2} passes on 1 and then fails here.
      if (seen[index]) return Err{duplicate_field(fields[index].name)};
      seen[index] = true;
      FG_CHECK(sink(ctx, index, m->second));
    }
    // Runs after the members, so an unknown or duplicate field is reported ahead of a missing one;
    // of several missing, the first in shape order is named.
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return Err{missing_field(fields[i].name)};
    return ok_unit;
  }
  if (v.is_array() && shape.array_form) {
    const Array& items = v.as_array();
    // In array form an element's position picks the field, so reordering shape.fields changes
    // which inputs are read correctly. Missing elements are tolerated where the field is optional.
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < items.size()) {
        FG_CHECK(sink(ctx, i, items[i]));
      } else if (fields[i].required) {
        std::string expecting = std::string(shape.expecting) + " with " + std::to_string(fields.size()) +
                                (fields.size() == 1 ? " element" : " elements");
        // The number reported is the index of the missing field: with three required fields and
        // one element it is 1, and the text ends in "with 3 elements".
        return Err{invalid_length(i, expecting)};
      }
    }
    // Surplus elements are refused whatever deny_unknown says, and only after the fields have gone
    // to sink.
    if (items.size() > fields.size()) return Err{invalid_length(items.size(), "fewer elements in array")};
    return ok_unit;
  }
  return Err{invalid_type(v, shape.expecting)};
}

// Takes a variant without data either as "A" or as {"A":null} and returns its position in names,
// so callers depend on the order of that list.
Result<size_t> read_unit_variant(const Value& v, std::string_view expecting,
                                 const std::vector<std::string_view>& names) {
  (void)expecting;
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.as_string();
  } else if (v.is_object()) {
    const Object& o = v.as_object();
    if (o.size() != 1) return Err{invalid_value(v, "map with a single key")};
    name = &o[0].first;
  } else {
    return Err{invalid_type(v, "string or map")};
  }
  auto it = std::find(names.begin(), names.end(), std::string_view(*name));
  if (it == names.end()) return Err{unknown_variant(*name, names)};
  // Tested after the name lookup, so {"X":1} with an unknown X is reported as an unknown variant,
  // not as a payload of the wrong type.
  if (v.is_object() && !v.as_object()[0].second.is_null())
    return Err{invalid_type(v.as_object()[0].second, "unit")};
  return static_cast<size_t>(it - names.begin());
}

}  // namespace ferngrove::support::json

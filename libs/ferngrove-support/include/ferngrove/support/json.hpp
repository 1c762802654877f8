// JSON values as the commands receive and answer them.
//
// Our own value type rather than nlohmann's because the readers must see what
// a generic tree forgets: an object keeps its members in document order and
// keeps duplicate keys (so a record reader can report "duplicate field"), and
// a number remembers whether it was written as an integer, so -0, 2.0 and 2
// stay apart. The writer is the one place where text is escaped: the bytes it
// produces are exactly what the front end receives and what result budgets
// measure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ferngrove/support/result.hpp"

namespace ferngrove::support::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;  // document order, duplicates kept

// Number kinds as a JSON text is read:
//   UInt  - an integer literal that fits u64 (no fraction, no exponent)
//   Int   - a negative integer literal that fits i64 ("-0" is Float -0.0)
//   Float - everything else: fraction, exponent, or out of 64-bit range
enum class Kind { Null, Bool, UInt, Int, Float, String, Array, Object };

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  // Every integer type (int, long, long long, size_t, ...) without overload
  // ambiguity; signed values >= 0 are stored as UInt, so Value(2) == Value(2u).
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
             !std::is_same_v<I, char8_t> && !std::is_same_v<I, char16_t> &&
             !std::is_same_v<I, char32_t> && !std::is_same_v<I, wchar_t>)
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0)
        v_ = static_cast<int64_t>(i);
      else
        v_ = static_cast<uint64_t>(i);
    } else {
      v_ = static_cast<uint64_t>(i);
    }
  }
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
  Value(Object o) : v_(std::make_shared<Object>(std::move(o))) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }  // variant order == Kind order
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const;  // UInt, Int or Float
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors assert the kind.
  bool as_bool() const;
  uint64_t as_uint() const;
  int64_t as_int() const;     // Int, or UInt <= INT64_MAX
  double as_double() const;   // any number kind, converted
  const std::string& as_string() const;
  const Array& as_array() const;
  const Object& as_object() const;
  Array& as_array();    // copy-on-write: detaches a shared array
  Object& as_object();  // copy-on-write: detaches a shared object

  // Last member with this key, or nullptr (not an object / absent).
  const Value* find(std::string_view key) const;
  // Appends to an array.
  Value& push(Value v);
  // Sets a member of an object: replaces the first member with that key, or
  // appends. Builders use this; members come out in insertion order.
  Value& set(std::string_view key, Value v);

  bool operator==(const Value& other) const;  // deep; Float compares bitwise-equal values

 private:
  std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string,
               std::shared_ptr<Array>, std::shared_ptr<Object>>
      v_;
};

// Strict RFC 8259 text: one value, optional surrounding white space, no
// comments, no trailing commas, strings must be valid UTF-8 and escapes must
// pair surrogates. Nesting is limited to 512 levels. The error text follows
// the usual form "{what} at line {l} column {c}".
Result<Value> parse(std::string_view text);
// The same read more strictly, in the one pass, so a caller needs no walk
// of its own over the text or the tree afterwards: nesting limited further
// (never past 512), and an object naming a key twice refused. `why` says
// which rule refused a text.
struct ParseRules {
  int max_depth = 512;
  bool unique_keys = false;
};
enum class ParseRefusal { None, Grammar, TooDeep, DuplicateKey };
Result<Value> parse(std::string_view text, const ParseRules& rules, ParseRefusal& why);

namespace detail {
// Printable ASCII other than '"' and '\\': bytes a string holds as they are.
struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
inline constexpr PlainTable kPlain;
// True when all eight bytes of the word are plain.
inline bool plain_word(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [&](uint64_t x) { return (x - ones) & ~x & highs; };
  const uint64_t control = (w - ones * 0x20) & ~w & highs;  // some byte below 0x20
  return !((w & highs) | control | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')));
}
}  // namespace detail

// The first byte from `p` on that is not plain (or `end`): where a string's
// run of bytes held as they are stops. Eight bytes at a time through long
// runs, then a byte at a time.
inline const char* skip_plain(const char* p, const char* end) {
  while (end - p >= 8) {
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    if (!detail::plain_word(w)) break;
    p += 8;
  }
  while (p < end && detail::kPlain.plain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Compact text: no white space, members in stored order. Strings escape '"',
// '\\', and the control characters U+0000..U+001F (as \b \f \n \r \t or
// \u00XX); everything else, including '/', U+007F and non-ASCII, is written
// as is. Floats use the shortest text that reads back to the same double and
// keep a ".0" when integral; non-finite floats are written as null.
std::string write(const Value& v);
void write_to(std::string& out, const Value& v);
void write_string(std::string& out, std::string_view s);  // with quotes
// For writers of their own that write text as write_string does: the
// escape of byte c at o (room for 6 bytes) and its length, or 0 when c is
// written as it is; and the size of write_string(s)'s text, quotes included.
size_t write_escape(char* o, unsigned char c);
size_t escaped_size(std::string_view s);
// write()'s text of a finite double, into buf (at least kDoubleTextBytes
// bytes); returns its length. For writers that write into memory of their own.
inline constexpr size_t kDoubleTextBytes = 48;
size_t write_double(char* buf, double d);
// The same text with numbers as JSON.stringify writes them (1e+21, 0.1, 2
// for 2.0, 0 for -0): what a script that parses and re-stringifies a result
// would get, so signatures over such text agree with the page. Integers keep
// all their digits.
std::string write_js(const Value& v);
void write_js_to(std::string& out, const Value& v);
// Size of write(v) without building it.
size_t written_size(const Value& v);

// ---------------------------------------------------------------------------
// Typed reading, with the reader's error texts the commands pass on.
//
//   "invalid type: {unexpected}, expected {expected}"
//   "invalid value: {unexpected}, expected {expected}"
//   "invalid length {n}, expected {expected}"
//   "missing field `{name}`"          "duplicate field `{name}`"
//   "unknown field `{name}`, expected {list}"   "unknown field `{name}`, there are no fields"
//   "unknown variant `{name}`, expected {list}" "unknown variant `{name}`, there are no variants"
//   where {list} is "`a`", "`a` or `b`", or "one of `a`, `b`, `c`" (see one_of)
//
// {unexpected} describes the offending value: "null", "boolean `true`",
// "integer `5`", "integer `-5`", "floating point `2.0`", "string \"abc\"",
// "sequence", "map". Strings are quoted and escaped as a debug print would
// (\", \\, \n, \u{1}, ...); floats are written as the writer writes them
// ("floating point `-0.0`", "floating point `1e20`", "floating point `0.5`").
std::string describe(const Value& v);
std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(const Value& v, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, const std::vector<std::string_view>& expected);
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& expected);
// "`a`" / "`a` or `b`" / "one of `a`, `b`, `c`"; "there are no variants"
// when empty.
std::string one_of(const std::vector<std::string_view>& names);

// Scalars. Expected texts: "a string", "a boolean", "u8".."u64", "i8".."i64",
// "f32", "f64". Integers refuse Float values (2.0 is "floating point `2.0`")
// and out-of-range integers ("invalid value: integer `300`, expected u8").
// Floats accept any number kind. Null is refused like any other type; use
// read_option for "absent or null means none".
Result<std::string> read_string(const Value& v);
Result<bool> read_bool(const Value& v);
Result<uint64_t> read_u64(const Value& v);
Result<uint32_t> read_u32(const Value& v);
Result<uint16_t> read_u16(const Value& v);
Result<uint8_t> read_u8(const Value& v);
Result<int64_t> read_i64(const Value& v);
Result<int32_t> read_i32(const Value& v);
Result<int16_t> read_i16(const Value& v);
Result<int8_t> read_i8(const Value& v);
Result<double> read_f64(const Value& v);
Result<float> read_f32(const Value& v);

// Records (structs). A record reader walks the given object's members in
// sorted key order (byte order; duplicates stay adjacent in document order),
// hands each declared field's value to on_field(index, value) as it meets it
// (so the first value error in that order wins), reports a duplicate when a
// declared key comes a second time, ignores or refuses undeclared keys, and
// only after all present members were read reports the first missing
// required field in declaration order.
//
// With array_form, a JSON array is also accepted: its elements are the
// fields in declaration order, each handed to on_field. When the array ends
// before a required field, reading fails with "invalid length {i}, expected
// {expecting} with {N} elements" ({i} the index of that field, N the number
// of fields, "1 element" when N is 1); fields not required are simply not
// handed over. An array longer than the field count fails, after its fields
// were read, with "invalid length {len}, expected fewer elements in array".
// Any value other than an object (or an accepted array) fails with
// "invalid type: {unexpected}, expected {expecting}".
struct Field {
  std::string_view name;
  bool required = true;
};
struct RecordShape {
  std::string_view expecting;  // e.g. "struct MailListRequest"
  std::vector<Field> fields;
  bool array_form = false;
  bool deny_unknown = false;
};
using FieldSink = Result<Unit> (*)(void* ctx, size_t index, const Value& v);
Status<> read_record_raw(const Value& v, const RecordShape& shape, void* ctx, FieldSink sink);

template <class F>
Status<> read_record(const Value& v, const RecordShape& shape, F&& on_field) {
  return read_record_raw(v, shape, &on_field, [](void* ctx, size_t i, const Value& fv) -> Result<Unit> {
    return (*static_cast<F*>(ctx))(i, fv);
  });
}

// Enumerations whose cases are unit variants: a JSON string naming the case,
// or an object whose only member has the case's name as key and null as
// value. Returns the index into names, or the unknown-variant error; another
// kind of value fails with "invalid type: {unexpected}, expected string or
// map", an object with more or fewer than one member with "invalid value:
// map, expected map with a single key", and a non-null member value with
// "invalid type: {unexpected}, expected unit". (expecting is kept for
// callers' symmetry with records; these texts do not carry it.)
Result<size_t> read_unit_variant(const Value& v, std::string_view expecting,
                                 const std::vector<std::string_view>& names);

// Optional values: null gives none, anything else is read with
// read_elem(value) -> Result<T>. (An absent key is the caller's none.)
template <class T, class F>
Result<std::optional<T>> read_option(const Value& v, F&& read_elem) {
  if (v.is_null()) return std::optional<T>{};
  auto r = read_elem(v);
  if (!r.ok()) return Err{std::move(r).error()};
  return std::optional<T>(std::move(r).value());
}

// Arrays: each element read with read_elem(value) -> Result<T>.
template <class T, class F>
Result<std::vector<T>> read_array(const Value& v, F&& read_elem) {
  if (!v.is_array()) return Err{invalid_type(v, "a sequence")};
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (const Value& e : v.as_array()) {
    auto r = read_elem(e);
    if (!r.ok()) return Err{std::move(r).error()};
    out.push_back(std::move(r).value());
  }
  return out;
}

}  // namespace ferngrove::support::json

// PDF objects as the parser reads them. Strings and names hold their bytes
// (escapes resolved); a stream keeps its dictionary and where its raw bytes
// lie in the file (or, inside an object stream's decoded text, its own copy).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fg::reader::pdf {

enum class Type { Null, Bool, Int, Real, String, Name, Array, Dict, Ref, Stream };

struct Ref {
  uint32_t num = 0;
  uint32_t gen = 0;
  bool operator==(const Ref&) const = default;
};

class Object;
using Array = std::vector<Object>;
using Dict = std::vector<std::pair<std::string, Object>>;

class Object {
 public:
  Object() = default;
  static Object boolean(bool b) { Object o(Type::Bool); o.int_ = b; return o; }
  static Object integer(int64_t i) { Object o(Type::Int); o.int_ = i; return o; }
  static Object real(double d) { Object o(Type::Real); o.real_ = d; return o; }
  static Object string(std::string s) { Object o(Type::String); o.text_ = std::make_shared<std::string>(std::move(s)); return o; }
  static Object name(std::string s) { Object o(Type::Name); o.text_ = std::make_shared<std::string>(std::move(s)); return o; }
  static Object array(Array a) { Object o(Type::Array); o.array_ = std::make_shared<Array>(std::move(a)); return o; }
  static Object dict(Dict d) { Object o(Type::Dict); o.dict_ = std::make_shared<Dict>(std::move(d)); return o; }
  static Object ref(Ref r) { Object o(Type::Ref); o.ref_ = r; return o; }
  // A stream whose raw bytes are [offset, offset + length) of the file.
  static Object stream(Dict d, size_t offset, size_t length) {
    Object o(Type::Stream);
    o.dict_ = std::make_shared<Dict>(std::move(d));
    o.int_ = int64_t(offset);
    o.real_ = double(length);
    return o;
  }

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  bool isInt() const { return type_ == Type::Int; }
  bool isNumber() const { return type_ == Type::Int || type_ == Type::Real; }
  bool isString() const { return type_ == Type::String; }
  bool isName() const { return type_ == Type::Name; }
  bool isName(std::string_view n) const { return type_ == Type::Name && *text_ == n; }
  bool isArray() const { return type_ == Type::Array; }
  bool isDict() const { return type_ == Type::Dict || type_ == Type::Stream; }
  bool isRef() const { return type_ == Type::Ref; }
  bool isStream() const { return type_ == Type::Stream; }

  bool asBool() const { return type_ == Type::Bool && int_ != 0; }
  int64_t asInt() const { return type_ == Type::Int ? int_ : type_ == Type::Real ? int64_t(real_) : 0; }
  double asNumber() const { return type_ == Type::Int ? double(int_) : type_ == Type::Real ? real_ : 0; }
  // Bytes of a string or name; empty for anything else.
  const std::string& text() const;
  const Array& items() const;
  const Dict& entries() const;
  Ref asRef() const { return ref_; }
  size_t streamOffset() const { return size_t(int_); }
  size_t streamLength() const { return size_t(real_); }

  // A dictionary's (or stream's) entry, unresolved; null when absent.
  const Object& get(std::string_view key) const;
  bool has(std::string_view key) const;

 private:
  explicit Object(Type t) : type_(t) {}
  Type type_ = Type::Null;
  int64_t int_ = 0;
  double real_ = 0;
  Ref ref_;
  std::shared_ptr<std::string> text_;
  std::shared_ptr<Array> array_;
  std::shared_ptr<Dict> dict_;
};

}  // namespace fg::reader::pdf

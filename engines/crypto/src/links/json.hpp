// A small JSON reader and canonical writer for the values the links family
// signs or seals: attestation statements, capability schemas, activity
// status and connect introductions.
//
// Canonical form: object keys sorted by their UTF-8 bytes, no white space,
// strings escaped exactly as JSON.stringify does (\" \\ \b \f \n \r \t, other
// control characters as \u00xx, everything else as raw UTF-8), numbers only
// as whole numbers within ±(2^53 − 1). Duplicate keys and lone surrogates are
// refused, so one value has one canonical text.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "primitives.hpp"

namespace fg::links {

using crypto::Bytes;
using crypto::Err;
using crypto::Result;
using crypto::Text;
using crypto::View;
using wasm::WipingAllocator;

inline constexpr double kMaxSafeInteger = 9007199254740991.0;

struct Json;
using JsonArray = std::vector<Json, WipingAllocator<Json>>;
using JsonMember = std::pair<Text, Json>;
using JsonObject = std::vector<JsonMember, WipingAllocator<JsonMember>>;

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  Text string;
  JsonArray array;
  JsonObject object;  // kept sorted by key

  bool isString() const { return kind == Kind::String; }
  bool isNumber() const { return kind == Kind::Number; }
  bool isObject() const { return kind == Kind::Object; }
  bool isArray() const { return kind == Kind::Array; }
  bool isBool() const { return kind == Kind::Bool; }
  // A whole number a script can hold exactly.
  bool isSafeInteger() const;
  const Json* get(std::string_view key) const;

  static Json str(std::string_view s);
  static Json num(double v);
  static Json boolean_(bool b);
  static Json obj();
  static Json arr();
  // Inserts or replaces a member, keeping the keys sorted.
  Json& set(std::string_view key, Json value);
};

Result<Json> parseJson(std::string_view text);
// Fails for a number that is not a safe integer.
Result<Text> canonicalJson(const Json& v);

bool validUtf8(std::string_view s);
Text decimal(int64_t v);

// Standard base64 (as every sealed value) and unpadded base64url (link
// fragments and identifiers).
Text toBase64Url(View bytes);
Result<Bytes> fromBase64Url(std::string_view text);
Text toHex(View bytes);

}  // namespace fg::links

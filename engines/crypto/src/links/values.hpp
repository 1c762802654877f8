// What the links family reads and writes: JSON values of the engines' one
// JSON layer (common/json.hpp), whose canonical text is what attestations,
// capability schemas and activity status sign or seal, and the text
// encodings of its identifiers and fragments.
#pragma once

#include <string_view>

#include "json.hpp"
#include "primitives.hpp"

namespace fg::links {

using crypto::Bytes;
using crypto::Err;
using crypto::Result;
using crypto::Text;
using crypto::View;
using json::Value;

inline Result<Value> parseJson(std::string_view text) { return json::parse(text); }
// Fails for a number that is not a safe integer.
Result<Text> canonicalJson(const Value& v);

bool validUtf8(std::string_view s);
Text decimal(int64_t v);

// Unpadded base64url (link fragments and identifiers).
Text toBase64Url(View bytes);
Result<Bytes> fromBase64Url(std::string_view text);
Text toHex(View bytes);

}  // namespace fg::links

// The part of JSON Schema the tool catalogue is written in, checked the way
// a standard validator checks it: type (one or a list; "integer" is any
// number without a fraction), properties, required, additionalProperties
// false, enum, minLength and maxLength in code points, minimum, maximum,
// items, minItems, maxItems. A schema using anything else is refused when
// the catalogue loads, so no keyword is silently ignored.
#pragma once

#include <optional>
#include <string>

#include "json.hpp"

namespace fg::oru::schema {

using json::Value;

// Why the schema itself is unusable, or nothing.
std::optional<std::string> checkSchema(const Value& schema);

// The first reason `v` does not satisfy `schema` ("title: must be a
// string"), or nothing when it does.
std::optional<std::string> validate(const Value& schema, const Value& v);

}  // namespace fg::oru::schema

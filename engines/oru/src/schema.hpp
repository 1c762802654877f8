// The part of JSON Schema the tool catalogue is written in, checked the way
// a standard validator checks it: type (one or a list; "integer" is any
// number without a fraction), properties, required, additionalProperties
// false, enum, minLength and maxLength in code points, minimum, maximum,
// items, minItems, maxItems. A schema using anything else is refused when
// the catalogue loads, so no keyword is silently ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json.hpp"

namespace fg::oru::schema {

using json::Value;

// Why the schema itself is unusable, or nothing.
std::optional<std::string> checkSchema(const Value& schema);

// A schema that passed checkSchema, compiled once into nodes (its types as
// bits, its bounds as numbers, its members' names with their nodes), so a
// check reads no keyword of the schema again. `enum` lists point into the
// schema, which must outlive the program.
class Program {
 public:
  static Program compile(const Value& schema);
  // The first reason `v` does not satisfy the schema ("title: must be
  // string"), or nothing when it does.
  std::optional<std::string> validate(const Value& v) const;

 private:
  // Bits in the order of the type names the schema may use.
  static constexpr uint8_t kObject = 1, kString = 2, kInteger = 4, kNumber = 8, kBoolean = 16, kArray = 32, kNull = 64;
  struct Node {
    bool typed = false;
    uint8_t types = 0;
    std::string typeNames;  // as the error names them: "string or null"
    const Value* options = nullptr;
    std::optional<double> minLength, maxLength, minimum, maximum, minItems, maxItems;
    std::vector<std::string> required;
    std::vector<std::pair<std::string, size_t>> properties;
    bool closed = false;
    std::optional<size_t> items;
  };
  size_t add(const Value& schema);
  static bool isType(const Value& v, uint8_t types);
  std::optional<std::string> run(size_t node, const Value& v, const void* path) const;
  std::vector<Node> nodes_;
};

}  // namespace fg::oru::schema

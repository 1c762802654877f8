// Version vectors of entities and of their fields: a vector is an object
// of device ids and counts ({"laptop": 3, "phone": 1}, a device missing
// counts 0); field versions map each field's name to its vector.
#pragma once

#include <string_view>

#include "json.hpp"

namespace fg::merge {

using json::Value;
using wasm::Result;

// The entity's vector: each device's highest count over its fields.
Result<Value> entityVector(const Value& fieldVersions);
// The vector with the device's count one higher.
Result<Value> bumpEntityVector(const Value& vector, std::string_view device);
// The named fields' vectors given the device's next count for the entity
// (one above its highest over all fields), so each changed field dominates
// every version of it before; other fields are kept.
Result<Value> bumpFieldVersions(const Value& fieldVersions, const Value& fields, std::string_view device);
// bumpFieldVersions for every field of the record but its "id".
Result<Value> bumpAllFields(const Value& record, const Value& fieldVersions, std::string_view device);
// a is at least b for every device and more for one.
Result<bool> strictlyDominates(const Value& a, const Value& b);

}  // namespace fg::merge

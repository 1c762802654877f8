/*
 * Accessors that answer with a shared empty value when the Object holds no such part, so lookups
 * can be chained without testing types first.
 */
#include "pdf/object.hpp"

namespace fg::reader::pdf {

namespace {
const std::string kNoText;
const Array kNoArray;
const Dict kNoDict;
const Object kNull;
}  // namespace

const std::string& Object::text() const { return text_ ? *text_ : kNoText; }
const Array& Object::items() const { return array_ ? *array_ : kNoArray; }
const Dict& Object::entries() const { return dict_ ? *dict_ : kNoDict; }

const Object& Object::get(std::string_view key) const {
  if (!dict_) return kNull;
  // When a key occurs twice, the first entry wins.
  for (const auto& [k, v] : *dict_)
    if (k == key) return v;
  return kNull;
}

bool Object::has(std::string_view key) const {
  if (!dict_) return false;
  for (const auto& e : *dict_)
    if (e.first == key) return true;
  return false;
}

}  // namespace fg::reader::pdf

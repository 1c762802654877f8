/*
 * Checks version vectors and works out their maxima, next counts and order. The public functions
 * pass their input through checked or checkedVersions first, since countOf and entityVector read
 * counts without testing them again. A null vector or null field versions become an empty object,
 * so an entity without versions starts from 0. The bumps change and return a checked copy, and
 * bumpAllFields goes through bumpFieldVersions, which takes its next count from entityVector.
 */
#include "vectors.hpp"

#include <algorithm>

namespace fg::merge {
namespace {

using wasm::Err;
using wasm::Status;

Result<Value> checked(const Value& v, std::string_view what) {
  if (v.is_null()) return Value::object();
  if (!v.is_object()) return Err{std::string(what) + " must be an object of device counts"};
  for (const auto& [device, count] : v.as_object()) {
    auto n = json::safeInteger(count);
    if (device.empty() || !n || *n < 0) return Err{std::string(what) + ": the count of \"" + device + "\" is not a whole number from 0"};
  }
  return v;
}

// The optional is read without a test, so the vector must have come through checked; a count that
// is no safe integer would be undefined behaviour here.
int64_t countOf(const Value& v, std::string_view device) {
  const Value* c = v.find(device);
  return c ? *json::safeInteger(*c) : 0;
}

Result<Value> checkedVersions(const Value& fv) {
  if (fv.is_null()) return Value::object();
  if (!fv.is_object()) return Err{"field versions must be an object of vectors"};
  for (const auto& [field, vector] : fv.as_object()) {
    FG_WASM_TRY(ok, checked(vector, "the vector of field \"" + field + "\""));
    (void)ok;
  }
  return fv;
}

Status checkDevice(std::string_view device) {
  if (device.empty()) return Err{"a device id is required"};
  return wasm::okStatus();
}

}  // namespace

Result<Value> entityVector(const Value& fieldVersions) {
  FG_WASM_TRY(fv, checkedVersions(fieldVersions));
  Value out = Value::object();
  for (const auto& [field, vector] : fv.as_object()) {
    (void)field;
    for (const auto& [device, count] : vector.as_object()) {
      const int64_t n = *json::safeInteger(count);
      // The find test keeps a device whose count is 0: {"title": {"phone": 0}} gives {"phone": 0},
      // not an empty vector.
      if (!out.find(device) || countOf(out, device) < n) out.set(device, Value(n));
    }
  }
  return out;
}

Result<Value> bumpEntityVector(const Value& vector, std::string_view device) {
  FG_WASM_TRY(ok, checkDevice(device));
  (void)ok;
  FG_WASM_TRY(v, checked(vector, "the vector"));
  const int64_t n = countOf(v, device);
  if (n >= json::kMaxSafeInteger) return Err{"the vector's count is at its limit"};
  v.set(device, Value(n + 1));
  return v;
}

Result<Value> bumpFieldVersions(const Value& fieldVersions, const Value& fields, std::string_view device) {
  FG_WASM_TRY(ok, checkDevice(device));
  (void)ok;
  if (!fields.is_array()) return Err{"the fields must be an array of names"};
  FG_WASM_TRY(fv, checkedVersions(fieldVersions));
  FG_WASM_TRY(entity, entityVector(fv));
  // Taken once, before the loop, so all named fields get the same count. With title at {"laptop":
  // 3} and body at {"laptop": 5}, bumping title on laptop gives it 6, not 4.
  const int64_t next = countOf(entity, device) + 1;
  if (next > json::kMaxSafeInteger) return Err{"the vector's count is at its limit"};
  for (const Value& f : fields.as_array()) {
    if (!f.is_string() || f.as_string().empty()) return Err{"the fields must be an array of names"};
    const Value* old = fv.find(f.as_string());
    // Starting from the old vector keeps the other devices' counts, without which the new version
    // would not dominate the old one.
    Value v = old && old->is_object() ? *old : Value::object();
    v.set(device, Value(next));
    fv.set(f.as_string(), std::move(v));
  }
  return fv;
}

Result<Value> bumpAllFields(const Value& record, const Value& fieldVersions, std::string_view device) {
  if (!record.is_object()) return Err{"the record must be an object"};
  Value names = Value::array();
  for (const auto& [k, v] : record.as_object()) {
    (void)v;
    if (k != "id") names.push(Value(k));
  }
  return bumpFieldVersions(fieldVersions, names, device);
}

Result<bool> strictlyDominates(const Value& a, const Value& b) {
  FG_WASM_TRY(va, checked(a, "the first vector"));
  FG_WASM_TRY(vb, checked(b, "the second vector"));
  bool more = false;
  for (const auto& [device, count] : vb.as_object()) {
    (void)count;
    // Only b's devices need this test, because one that b lacks counts 0 there and a cannot be
    // below that. Equal vectors pass it but leave more false.
    if (countOf(va, device) < countOf(vb, device)) return false;
  }
  for (const auto& [device, count] : va.as_object()) {
    (void)count;
    if (countOf(va, device) > countOf(vb, device)) more = true;
  }
  return more;
}

}  // namespace fg::merge

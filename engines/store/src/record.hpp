// Reading the records the front end hands the store engine. A reader is made
// for one record type with its name and field count; every failure names the
// record (and, for a value of the wrong shape, its field count) or the field:
//
//   "V2TaskCreateInput (11 fields) expected, got an array"
//   "V2TaskCreateInput: missing field `title`"
//   "V2TaskCreateInput: field `tagIds` must be a list of texts"
//   "V2TaskCreateInput: unknown field `colour`"
//
// The first failure is kept and later reads answer defaults, so an operation
// reads all its fields and checks `ok()` once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace fg::store {

using json::Value;
using wasm::Err;
using wasm::Result;
using wasm::Status;

class Reader {
 public:
  // `fields` lists every field the record may hold; others are refused.
  Reader(const Value& v, std::string_view record, std::initializer_list<std::string_view> fields);
  // The same for a field list known only at run time.
  Reader(const Value& v, std::string_view record, const std::vector<std::string_view>& fields);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  Status status() const;
  bool has(std::string_view key) const;
  const Value* raw(std::string_view key) const;

  std::string text(std::string_view key);                       // required
  std::string text(std::string_view key, std::string_view def);  // optional
  std::optional<std::string> nullableText(std::string_view key);  // absent or null: none
  bool boolean(std::string_view key, bool def);
  double number(std::string_view key, double def);
  std::optional<double> nullableNumber(std::string_view key);
  int64_t integer(std::string_view key, int64_t def);
  std::vector<std::string> texts(std::string_view key);  // absent: empty
  // A record-valued field, read by its own reader.
  const Value* object(std::string_view key, bool required);

  // Fails the reader with a message about one field.
  void fail(std::string_view key, std::string_view what);

 private:
  const Value* member(std::string_view key, bool required);
  template <class Fields>
  void check(const Fields& fields);
  const Value& v_;
  // The record's name, as the caller's text: every reader lives within
  // the call that names it, and one is made per record read (thousands for
  // an import), so the name is not copied.
  std::string_view record_;
  std::string error_;
};

// A whole JSON argument that must hold one record type.
Result<Value> parseRecord(std::string_view text, std::string_view record);
// A JSON argument that must hold a list (of records).
Result<Value> parseList(std::string_view text, std::string_view what);

// Builders of result records.
Value textOrNull(const std::optional<std::string>& s);
Value numberOrNull(const std::optional<double>& d);
Value textList(const std::vector<std::string>& items);

// A failure code of this engine ("v2_…"), with an optional detail after ": ".
Err code(std::string_view c, std::string_view detail = {});

}  // namespace fg::store

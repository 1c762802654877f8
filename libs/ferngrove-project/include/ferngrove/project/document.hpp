// Reading the project model's documents: TOML files (workspace.toml,
// .oru/policy.toml) taken key by key in document order with serde-style
// reader messages, and the JSON command arguments of the project commands.
//
// toml++ keeps a table's keys in a sorted map and throws on syntax errors;
// everything here restores the order of the text from the keys' source
// positions and turns exceptions into values before they leave this module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/project/toml.hpp"

#include "ferngrove/project/error.hpp"
#include "ferngrove/support/command_args.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project::toml_doc {

// One failure of the TOML reader: the bare reason (what ProjectError::Parse
// of workspace.toml carries) and, when known, where in the text it happened.
struct Failure {
  std::string reason;
  std::optional<toml::source_position> at;
  // "{reason} at line {l} column {c}", or the bare reason when not located.
  std::string with_position() const;
};
template <class T>
using Read = support::Result<T, Failure>;
using ReadStatus = support::Status<Failure>;

// Parses one TOML document; a syntax error (also a repeated key) is a Failure.
Read<toml::table> parse(std::string_view text);

// The members of a table in the order of the text.
struct Entry {
  std::string_view key;
  const toml::node* value;
  toml::source_position at;  // of the key
};
std::vector<Entry> in_document_order(const toml::table& table);

// What a value is, in the reader's messages: "integer `5`", "string \"a\"",
// "floating point `1.5`", "boolean `true`", "datetime", "date", "time",
// "map" (a table), "sequence" (an array).
std::string describe(const toml::node& value);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names);

Failure invalid_type(const toml::node& value, std::string_view expected);   // "invalid type: {}, expected {}"
Failure invalid_value(const toml::node& value, std::string_view expected);  // "invalid value: {}, expected {}"
Failure invalid_length(size_t n, std::string_view expected, const toml::node& at);
Failure missing_field(std::string_view name, const toml::node& record);     // "missing field `{}`"
// "unknown field `{}`, expected {one_of}" or "..., there are no fields".
Failure unknown_field(std::string_view key, const std::vector<std::string_view>& expected,
                      toml::source_position at);
// A rule of the model failed on a value: the reason is the error's display text.
Failure rule_failed(const ProjectError& e, const toml::node& value);

// Scalars. Expectations "a string", "a boolean", "u32", "u64".
Read<std::string> read_string(const toml::node& value);
Read<bool> read_bool(const toml::node& value);
Read<uint32_t> read_u32(const toml::node& value);
Read<uint64_t> read_u64(const toml::node& value);
// A string handed to T::parse (the validated types of the model).
template <class T>
Read<T> read_parsed(const toml::node& value) {
  auto s = read_string(value);
  if (!s.ok()) return support::Err{std::move(s).error()};
  auto r = T::parse(std::move(s).value());
  if (!r.ok()) return support::Err{rule_failed(r.error(), value)};
  return std::move(r).value();
}

// A record: a table whose keys are read in document order, each value
// handed to on_field(index, node) when its key is met, so the first bad key
// or value in the text decides; missing required fields are reported after
// all present ones, in declaration order. With array_form an array of the
// field values in declaration order is read alike: fewer than the required
// fields fail with "invalid length {n}, expected {expecting} with {N}
// elements", more than the fields with "invalid length {n}, expected {N}
// elements in sequence". Undeclared keys are refused (deny_unknown) or
// handed to on_unknown.
struct Field {
  std::string_view name;
  bool required = true;
};
struct RecordShape {
  std::string_view expecting;  // "struct WorkspaceManifest"
  std::vector<Field> fields;
  bool array_form = true;
  bool deny_unknown = true;
};
using FieldReader = std::function<ReadStatus(size_t index, const toml::node& value)>;
using UnknownReader = std::function<ReadStatus(std::string_view key, const toml::node& value)>;
ReadStatus read_record(const toml::node& value, const RecordShape& shape, const FieldReader& on_field,
                       const UnknownReader& on_unknown = {});

// Array elements read one by one, expectation "a sequence".
template <class T, class F>
Read<std::vector<T>> read_array(const toml::node& value, F&& read_elem) {
  const toml::array* arr = value.as_array();
  if (!arr) return support::Err{invalid_type(value, "a sequence")};
  std::vector<T> out;
  out.reserve(arr->size());
  for (const toml::node& e : *arr) {
    auto r = read_elem(e);
    if (!r.ok()) return support::Err{std::move(r).error()};
    out.push_back(std::move(r).value());
  }
  return out;
}

// A TOML basic string literal with quotes, escaping '"', '\\' and the
// control characters, so the reader gives back exactly the text.
std::string quote_string(std::string_view text);

}  // namespace ferngrove::project::toml_doc

namespace ferngrove::project {

// The shell's reading of one command argument: the value under `key` of the
// invocation's argument object, read with `reader`. A missing key or a
// reader failure becomes "invalid args `{key}` for command `{command}`:
// {reason}", the reason for a missing key being "command {command} missing
// required key {key}".
template <class T, class F>
support::Result<T> read_command_arg(const support::json::Value& args, std::string_view key,
                                    std::string_view command, F&& reader);

template <class T, class F>
support::Result<T> read_command_arg(const support::json::Value& args, std::string_view key,
                                    std::string_view command, F&& reader) {
  const support::json::Value* v = args.find(key);
  if (!v) {
    return support::Err{
        support::command_args::invalid(key, command, support::command_args::missing_key(command, key))};
  }
  support::Result<T> r = reader(*v);
  if (!r.ok()) return support::Err{support::command_args::invalid(key, command, r.error())};
  return r;
}

// Read a value into an optional slot, so records whose members have no
// default can be assembled once the reader has seen every member.
template <class T, class R>
support::Status<> into(std::optional<T>& slot, R&& r) {
  if (!r.ok()) return support::Err{std::move(r).error()};
  slot.emplace(std::move(r).value());
  return support::ok_unit;
}

// An optional JSON field: absent (nullptr) or null reads as none.
template <class T, class F>
support::Result<std::optional<T>> read_optional(const support::json::Value* v, F&& reader) {
  if (!v || v->is_null()) return std::optional<T>{};
  support::Result<T> r = reader(*v);
  if (!r.ok()) return support::Err{std::move(r).error()};
  return std::optional<T>(std::move(r).value());
}

}  // namespace ferngrove::project

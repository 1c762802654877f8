// The engine's fixed lists of tables and columns, read once from the final
// schema's CREATE TABLE statements, and how a record's fields become bound
// values. A record's field for a column is the column's name in camelCase
// (tag_ids: tagIds).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace fg::store::sql {

enum class Affinity { Text, Integer, Real };

struct Column {
  std::string name;   // as in the schema ("trigger" keeps its quotes in statements)
  std::string field;  // camelCase
  Affinity affinity = Affinity::Text;
  bool required = false;                  // NOT NULL without a default
  std::optional<std::string> literal;     // DEFAULT 'text' or a number, unquoted
  std::optional<std::string> expression;  // DEFAULT (expression)
  std::string quoted() const;             // the name as a statement writes it
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  const Column* column(std::string_view name) const;
  const Column* byField(std::string_view field) const;
};

// The table of that name; the name is always the engine's own literal.
const Table& table(std::string_view name);
const std::vector<Table>& tables();

// The bound value of one field, checked against its column ("{record}: field
// `x` must be …" on a mismatch). Texts take texts, or lists and objects as
// their JSON text; integers take whole numbers and booleans (as 0 and 1);
// reals take numbers; every column takes null.
Result<Value> bindField(const Column& c, const Value& v, std::string_view record);

// The bound value of a column for a create: the record's field, or the
// column's default where the field is absent (an expression default binds
// null, and the statement writes COALESCE(?, expression)). A required field
// that is absent fails with the reader's "missing field".
Result<Value> bindCreate(const Column& c, const Value& record, std::string_view record_name);

// Refuses a record that is not an object or holds a field that is not one
// of `allowed`, with the reader's messages.
Status checkFields(const Value& record, std::string_view record_name, const std::vector<std::string_view>& allowed);

}  // namespace fg::store::sql

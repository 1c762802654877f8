/*
 * Checks annotation records held as JSON values and builds new ones, handing each result back to
 * the caller. Data is checked by checkData, which looks its kind up in kShapes: create checks the
 * new data, update the merged data and validateRecord the data of an existing record. The first
 * failed check ends a call with its error, so the order of the checks decides which error the
 * caller sees.
 */
#include "reader/annotations.hpp"

#include <algorithm>

#include "workspace_common.hpp"

namespace fg::store::reader {
namespace {

using workspace::idOf;
using workspace::textField;

constexpr size_t kMaxId = 200;
// Drawn signatures travel as PNG data URLs inside the record.
constexpr size_t kMaxText = size_t(2) << 20;

// The fields each kind's data may hold, by what they must be.
struct Shape {
  std::string_view kind;
  std::initializer_list<std::string_view> positions;
  std::initializer_list<std::string_view> texts;
  std::initializer_list<std::string_view> flags;
};
// Lists what may be present, not what must be: an empty data object passes for each of the three
// kinds. A new field has to be added here before checkData lets it through.
const Shape kShapes[] = {
    {"highlight", {"chapterIndex", "startOffset", "endOffset", "page"},
     {"startSelector", "endSelector", "text", "color", "note", "createdAt", "updatedAt"}, {}},
    {"bookmark", {"chapterIndex", "page"}, {"label", "createdAt"}, {}},
    {"signature", {"pageIndex", "x", "y", "width", "height"},
     {"signatureType", "name", "date", "font", "typedText", "image"}, {"locked"}},
};
constexpr std::string_view kColors[] = {"yellow", "green", "blue", "pink", "orange"};

const Shape* shapeOf(std::string_view kind) {
  for (const auto& s : kShapes)
    if (s.kind == kind) return &s;
  return nullptr;
}

bool contains(std::initializer_list<std::string_view> list, std::string_view k) {
  return std::find(list.begin(), list.end(), k) != list.end();
}

// Checks data against its kind's shape; unknown fields are kept as they
// are only if they hold a position or a text.
Status checkData(std::string_view kind, const Value& data) {
  if (!data.is_object()) return Err{std::string(kInvalidData)};
  const Shape* shape = shapeOf(kind);
  if (!shape) return code("v2_reader_annotation_kind_invalid", std::string(kind));
  for (const auto& [k, v] : data.as_object()) {
    if (contains(shape->positions, k)) {
      auto n = json::safeInteger(v);
      if (!n || *n < 0) return Err{std::string(kInvalidPosition)};
    } else if (contains(shape->texts, k)) {
      // Only note may be null, so {"note": null} passes for a highlight while {"color": null} is
      // refused.
      if (!v.is_string() && !(v.is_null() && k == "note")) return Err{std::string(kInvalidText)};
      if (v.is_string() && v.as_string().size() > kMaxText) return Err{std::string(kInvalidText)};
    } else if (contains(shape->flags, k)) {
      if (!v.is_bool()) return Err{std::string(kInvalidData)};
    } else {
      return Err{std::string(kInvalidData)};
    }
  }
  if (kind == "highlight") {
    // The loop has already refused a color that is not a string, so what is left is an absent one,
    // which passes, or a text that must be in kColors.
    const Value* c = json::getString(data, "color");
    if (c && std::find(std::begin(kColors), std::end(kColors), c->as_string()) == std::end(kColors))
      return Err{std::string(kInvalidText)};
  }
  return wasm::okStatus();
}

Status ownedBy(const Value& record, std::string_view fileId) {
  if (fileId.empty() || textField(record, "fileId") != fileId) return Err{std::string(kCollision)};
  return wasm::okStatus();
}

Status storedFile(const Value& file) {
  FG_WASM_CHECK(workspace::stored(file, "V2File"));
  if (textField(file, "format") != "reader") return code("v2_reader_annotation_file_not_reader");
  return wasm::okStatus();
}

}  // namespace

Status validateRecord(const Value& record, std::string_view fileId) {
  FG_WASM_CHECK(workspace::stored(record, "V2ReaderAnnotation"));
  if (idOf(record).size() > kMaxId) return Err{std::string(kCollision)};
  FG_WASM_CHECK(ownedBy(record, fileId));
  const Value* data = json::get(record, "data");
  if (!data) return Err{std::string(kInvalidData)};
  return checkData(textField(record, "kind"), *data);
}

Result<Value> create(const Value& file, const Value& input, std::string_view now) {
  FG_WASM_CHECK(storedFile(file));
  Reader r(input, "V2ReaderAnnotationCreate", {"id", "kind", "data"});
  std::string id = r.text("id");
  std::string kind = r.text("kind");
  const Value* data = r.raw("data");
  // After a failed read the texts are empty, so the status has to come first; otherwise a missing
  // id would be reported as an invalid one.
  FG_WASM_CHECK(r.status());
  if (id.empty() || id.size() > kMaxId) return code("v2_reader_annotation_id_invalid");
  if (!data) return Err{std::string(kInvalidData)};
  FG_WASM_CHECK(checkData(kind, *data));
  Value rec = workspace::baseRecord(id, textField(file, "profileId"), now);
  rec.set("fileId", Value(idOf(file)));
  rec.set("kind", Value(kind));
  rec.set("data", *data);
  return rec;
}

Result<Value> list(const Value& records, std::string_view fileId) {
  FG_WASM_CHECK(workspace::storedList(records, "V2ReaderAnnotation"));
  std::vector<const Value*> mine;
  for (const Value& r : records.as_array())
    if (textField(r, "fileId") == fileId && !workspace::isDeleted(r)) mine.push_back(&r);
  std::stable_sort(mine.begin(), mine.end(), [](const Value* a, const Value* b) {
    // createdAt is compared as text, which follows time only while the timestamps share one
    // sortable format; equal times fall back to the id.
    auto ka = std::make_pair(textField(*a, "createdAt"), idOf(*a));
    auto kb = std::make_pair(textField(*b, "createdAt"), idOf(*b));
    return ka < kb;
  });
  Value out = Value::array();
  for (const Value* r : mine) out.push(*r);
  return out;
}

Result<Value> update(const Value& file, const Value& existing, const Value& patch, std::string_view now) {
  FG_WASM_CHECK(storedFile(file));
  // This also proves that existing holds a data object, which the unchecked dereferences below
  // depend on.
  FG_WASM_CHECK(validateRecord(existing, idOf(file)));
  Reader r(patch, "V2ReaderAnnotationPatch", {"data", "deleted"});
  const Value* data = r.raw("data");
  bool deleted = r.boolean("deleted", workspace::isDeleted(existing));
  FG_WASM_CHECK(r.status());
  Value out = existing;
  if (data) {
    if (!data->is_object()) return Err{std::string(kInvalidData)};
    Value merged = *json::get(existing, "data");
    // A patch replaces or adds fields but cannot remove one: {page: 3, label: "a"} patched with
    // {page: 5} becomes {page: 5, label: "a"}. The whole result is then checked, not just the
    // patch.
    for (const auto& [k, v] : data->as_object()) merged.set(k, v);
    FG_WASM_CHECK(checkData(textField(existing, "kind"), merged));
    // A signature copied into an exported PDF stays where it was signed.
    if (workspace::flag(*json::get(existing, "data"), "locked") && merged != *json::get(existing, "data"))
      return code("v2_reader_annotation_locked", "Locked — a signed copy was exported");
    // For a locked signature this is reached only when the patch changed nothing, and since the
    // stored flag decides, a patch cannot unlock it either. The deleted flag below can still
    // change.
    out.set("data", std::move(merged));
  }
  out.set("deleted", Value(deleted));
  out.set("updatedAt", Value(now));
  return out;
}

// Leaves the data and the file's format unchecked, so an annotation whose data checkData would
// refuse can still be deleted.
Status validateDelete(const Value& file, const Value& record) {
  FG_WASM_CHECK(workspace::stored(file, "V2File"));
  FG_WASM_CHECK(workspace::stored(record, "V2ReaderAnnotation"));
  return ownedBy(record, idOf(file));
}

Status validateParent(const Value& record, std::string_view fileId, int64_t existingCount) {
  FG_WASM_CHECK(validateRecord(record, fileId));
  // The count excludes the new annotation: 9999 passes and makes 10000, while 10000 is refused.
  if (existingCount < 0 || existingCount >= kMaxAnnotations)
    return code("v2_reader_annotation_limit", "at most 10000 annotations a File");
  return wasm::okStatus();
}

}  // namespace fg::store::reader

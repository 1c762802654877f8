// The sheet operations as the glue calls them.
#include <algorithm>
#include <cmath>

#include "export_helpers.hpp"
#include "sheets/columns.hpp"
#include "sheets/compute.hpp"
#include "sheets/evaluate.hpp"
#include "sheets/formula.hpp"
#include "sheets/number_format.hpp"
#include "sheets/text.hpp"
#include "sheets/workbook.hpp"
#include "sheets/csv.hpp"
#include "sheets/xlsx.hpp"
#include "sheets/row_setup.hpp"

using namespace fg::render;
using namespace fg::render::exports;
namespace sh = fg::render::sheets;
namespace json = fg::json;

namespace {

// The bound is 2^53 - 1, up to which doubles hold every whole number exactly. It also keeps the
// callers' casts to int64_t in range; NaN and the infinities fail the first test.
bool wholeNumber(double d) { return std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9007199254740991.0; }

// The one JSON shape of a function, shared by the search, list and call-help exports, so a changed
// key reaches all of them.
Value functionValue(const sh::FunctionInfo& f) {
  Value v = Value::object();
  v.set("name", f.name);
  v.set("category", f.category);
  v.set("signature", f.signature);
  v.set("description", f.description);
  v.set("minArgs", int64_t(f.minArgs));
  // No upper limit goes out as an empty Value, so callers never see the -1 used inside.
  v.set("maxArgs", f.maxArgs < 0 ? Value() : Value(int64_t(f.maxArgs)));
  return v;
}

}  // namespace

FG_EXPORT("colLetterToIndex") Ref colLetterToIndex(IN(letters)) {
  auto n = sh::colLetterToIndex(ARG(letters).text());
  return n ? numberOut(double(*n)) : fg::wasm::kUndefined;
}

FG_EXPORT("indexToColLetter") Ref indexToColLetter(double index) {
  // The index arrives as a double; a fraction is refused here rather than cut off by the cast
  // below.
  if (!wholeNumber(index)) return fg::wasm::kUndefined;
  auto s = sh::indexToColLetter(int64_t(index));
  return s ? fg::wasm::textRef(*s) : fg::wasm::kUndefined;
}

FG_EXPORT("sheetFormatNumber") Ref sheetFormatNumber(double n, IN(format)) {
  JSON_ARG(f, format, "number format");
  auto nf = sh::readNumberFormat(f);
  if (!nf.ok()) return fg::wasm::errorRef(nf.error());
  return fg::wasm::textRef(sh::formatNumber(n, nf.value()));
}

FG_EXPORT("sheetParseTypedNumber") Ref sheetParseTypedNumber(IN(text), IN(format)) {
  JSON_ARG(f, format, "number format");
  auto nf = sh::readNumberFormat(f);
  // The format is checked before the text is looked at, so a bad format is reported whatever was
  // typed.
  if (!nf.ok()) return fg::wasm::errorRef(nf.error());
  return numberOut(sh::parseTypedNumber(ARG(text).text(), nf.value()));
}

FG_EXPORT("sheetComputeAll") Ref sheetComputeAll(IN(sheet), IN(inputs)) {
  JSON_ARG(page, sheet, "sheet");
  JSON_ARG(in, inputs, "sheet inputs");
  return textOut(sh::computeAllText(page, in));
}

FG_EXPORT("evalFormulaOnce") Ref evalFormulaOnce(IN(formula), IN(columns), IN(row), IN(options)) {
  JSON_ARG(cols, columns, "columns");
  JSON_ARG(r, row, "row");
  JSON_ARG(o, options, "options");
  return jsonTextOut(sh::evalOnce(ARG(formula).text(), cols, r, o));
}

FG_EXPORT("validateFormula") Ref validateFormula(IN(formula), IN(columns), IN(columnId), IN(refs)) {
  JSON_ARG(cols, columns, "columns");
  JSON_ARG(bound, refs, "formula references");
  // The bindings the formula had before, for names since renamed.
  Value withRefs = cols;
  // The old bindings are merged only when refs is an object, columns is an array and a column id
  // was given; otherwise the columns are validated as they came.
  if (bound.is_object() && withRefs.is_array() && ARG(columnId).present()) {
    for (Value& c : withRefs.as_array()) {
      const Value* id = json::getString(c, "id");
      // Columns without a string id are passed over. The loop does not stop at a match, so every
      // column with this id gets the bindings.
      if (!id || id->as_string() != ARG(columnId).text()) continue;
      // Works on a copy of the source, so its other keys survive and only refs is replaced. A
      // missing or non-object source starts as an empty object.
      Value src = json::get(c, "source") ? *json::get(c, "source") : Value::object();
      if (!src.is_object()) src = Value::object();
      src.set("refs", bound);
      c.set("source", std::move(src));
    }
  }
  return jsonTextOut(sh::validate(ARG(formula).text(), withRefs, ARG(columnId).text()));
}

FG_EXPORT("shiftFormulaRefs") Ref shiftFormulaRefs(IN(formula), double rows, double cols) {
  // Checked before the casts, since a NaN or infinite shift has no int64_t value and a fractional
  // one would be silently shortened.
  if (!wholeNumber(rows) || !wholeNumber(cols)) return fg::wasm::errorRef("shiftFormulaRefs: shifts must be whole numbers");
  return fg::wasm::textRef(sh::shiftReferences(ARG(formula).text(), int64_t(rows), int64_t(cols)));
}

FG_EXPORT("extractFormulaRefSpans") Ref extractFormulaRefSpans(IN(formula)) {
  std::string_view src = ARG(formula).text();
  Value out = Value::array();
  for (const auto& s : sh::referenceSpans(src)) {
    Value v = Value::object();
    v.set("kind", s.kind);
    v.set("text", s.text);
    // Positions in src count bytes, while script strings count UTF-16 units. In "é"&A1, quotes
    // included, A1 starts at byte 5 but at unit 4, because é takes two bytes and one unit.
    v.set("start", int64_t(sh::utf16Offset(src, s.start)));
    v.set("end", int64_t(sh::utf16Offset(src, s.end)));
    out.push(std::move(v));
  }
  return jsonTextOut(out);
}

FG_EXPORT("formulaCallAt") Ref formulaCallAt(IN(text)) {
  std::string_view src = ARG(text).text();
  auto at = sh::callAt(src);
  if (!at) return fg::wasm::kUndefined;
  const sh::FunctionInfo* f = sh::findFunction(at->name);
  // A call to an unknown name answers undefined, just like a position outside any call.
  if (!f) return fg::wasm::kUndefined;
  Value v = functionValue(*f);
  v.set("argument", int64_t(at->argument));
  v.set("start", int64_t(sh::utf16Offset(src, at->start)));
  return jsonTextOut(v);
}

// Function names that begin with the prefix, in one category or in all.
FG_EXPORT("findFunctions") Ref findFunctions(IN(prefix), IN(category)) {
  // Upper-cased because the list's names are in capitals. An empty prefix matches every name; the
  // category, by contrast, must match exactly, case included.
  std::string p = sh::upper(ARG(prefix).text());
  std::string_view cat = ARG(category).text();
  Value out = Value::array();
  for (const auto& f : sh::functionList())
    if (f.name.starts_with(p) && (cat.empty() || f.category == cat)) out.push(functionValue(f));
  return jsonTextOut(out);
}

// Names first (those that begin with the query before those that hold
// it), then descriptions; at most `limit` (8 when not a positive number).
FG_EXPORT("searchFunctions") Ref searchFunctions(IN(query), double limit) {
  std::string q = sh::upper(ARG(query).text());
  // The cap of 1000 is applied before the cast, so a huge double cannot overflow size_t. A limit
  // of 2.7 gives 2, while 0.5, NaN and infinity give 8.
  size_t max = std::isfinite(limit) && limit >= 1 ? size_t(std::min(limit, 1000.0)) : 8;
  std::vector<std::pair<int, const sh::FunctionInfo*>> hits;
  for (const auto& f : sh::functionList()) {
    // Rank 0 is a name that begins with the query, 1 a name that holds it, 2 a description that
    // holds it, and -1 no hit. Descriptions are upper-cased to match q. An empty query puts every
    // function at rank 0.
    int rank = f.name.starts_with(q) ? 0 : f.name.find(q) != std::string_view::npos ? 1
             : sh::upper(f.description).find(q) != std::string::npos ? 2 : -1;
    // f is bound by reference, so the pointer leads to the list's own entry and stays good after
    // the loop.
    if (rank >= 0) hits.push_back({rank, &f});
  }
  // The sort must be stable: functions of equal rank then keep the order of functionList().
  std::stable_sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.first < b.first; });
  Value out = Value::array();
  for (size_t i = 0; i < hits.size() && i < max; ++i) out.push(functionValue(*hits[i].second));
  return jsonTextOut(out);
}

FG_EXPORT("functionReference") Ref functionReference() {
  Value out = Value::array();
  for (const auto& f : sh::functionList()) out.push(functionValue(f));
  return jsonTextOut(out);
}

FG_EXPORT("columnTypeReference") Ref columnTypeReference() {
  // The reply keeps the order of this array.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"text", "Text"}, {"number", "Number"}, {"date", "Date"}, {"select", "Select"},
      {"checkbox", "Checkbox"}, {"url", "URL"}, {"tags", "Tags"}, {"person", "Person"}};
  Value out = Value::array();
  for (auto [kind, label] : kTypes) {
    Value v = Value::object();
    v.set("kind", kind);
    v.set("label", label);
    out.push(std::move(v));
  }
  return jsonTextOut(out);
}

FG_EXPORT("errorReference") Ref errorReference() {
  Value out = Value::array();
  for (const auto& e : sh::errorList()) {
    Value v = Value::object();
    v.set("code", e.code);
    v.set("description", e.description);
    out.push(std::move(v));
  }
  return jsonTextOut(out);
}

// Import plans and exports.

FG_EXPORT("sheetCsvImportPlan") Ref sheetCsvImportPlan(IN(bytes), IN(sheetName)) {
  // Only an absent name gets the default; a name that is present but empty is passed on as it is.
  std::string_view name = ARG(sheetName).present() ? ARG(sheetName).text() : "Sheet 1";
  return textOut(sh::csvImportPlanText(ARG(bytes).bytes(), name));
}

FG_EXPORT("sheetXlsxImportPlan") Ref sheetXlsxImportPlan(IN(bytes)) {
  auto plan = sh::xlsxImportPlan(ARG(bytes).bytes());
  if (!plan.ok()) return fg::wasm::errorRef(plan.error());
  // The size is taken from the finished JSON because the workbook file tells little about it: xlsx
  // is a zip, and a small one can unpack to a very long text.
  std::string text = json::stringify(plan.value());
  // The plan comes back as the argument of the next step, so it must be a
  // text the JSON reader takes.
  if (text.size() > json::kMaxText)
    return fg::wasm::errorRef("The workbook's cells come to more than the 64 MiB a Sheet can hold. Import a smaller workbook.");
  return fg::wasm::textRef(text);
}

FG_EXPORT("sheetImportPlanToContent") Ref sheetImportPlanToContent(IN(plan)) {
  JSON_ARG(p, plan, "import plan");
  return jsonTextOut(sh::planToContent(p));
}

FG_EXPORT("sheetImportPlanIntoContent") Ref sheetImportPlanIntoContent(IN(content), IN(plan)) {
  JSON_ARG(c, content, "workbook");
  JSON_ARG(p, plan, "import plan");
  return jsonTextOut(sh::planIntoContent(c, p));
}

// CSV holds values only, whatever the formula policy: a formula in a CSV
// cell is what the export must never write (see csvField).
FG_EXPORT("sheetToCsv") Ref sheetToCsv(IN(content), IN(pageId), IN(formulaPolicy), IN(options)) {
  (void)formulaPolicy_p, (void)formulaPolicy_l;
  JSON_ARG(c, content, "workbook");
  JSON_ARG(o, options, "export options");
  // The page is picked by id, as CSV holds one table; the xlsx export below takes the workbook
  // without a page id.
  return textOut(sh::pageToCsv(c, ARG(pageId).text(), o));
}

FG_EXPORT("sheetToXlsx") Ref sheetToXlsx(IN(content), IN(formulaPolicy), IN(options)) {
  JSON_ARG(c, content, "workbook");
  JSON_ARG(o, options, "export options");
  // An absent policy and an empty one both mean "values". Any other text goes on unchecked, for
  // pageToXlsx to judge.
  std::string_view policy = ARG(formulaPolicy).present() && !ARG(formulaPolicy).text().empty() ? ARG(formulaPolicy).text() : "values";
  auto bytes = sh::pageToXlsx(c, policy, o);
  // The error has to be handled before value() is read, as only a successful result holds bytes.
  if (!bytes.ok()) return fg::wasm::errorRef(bytes.error());
  return fg::wasm::bytesRef(bytes.value());
}

// Row setups.

FG_EXPORT("sheetRowActionTemplateCreate") Ref sheetRowActionTemplateCreate(IN(content), IN(pageId), IN(kind), IN(name), IN(sources)) {
  JSON_ARG(c, content, "workbook");
  JSON_ARG(src, sources, "row setup sources");
  // The kind and name are handed on as plain text with no check here, so refusing an unknown kind
  // is up to rowSetupCreate.
  return jsonTextOut(sh::rowSetupCreate(c, ARG(pageId).text(), ARG(kind).text(), ARG(name).text(), src));
}

FG_EXPORT("sheetRowActionTemplateApply") Ref sheetRowActionTemplateApply(IN(content), IN(pageId), IN(setup)) {
  JSON_ARG(c, content, "workbook");
  JSON_ARG(t, setup, "row setup");
  // The workbook is parsed anew on each call and nothing is kept afterwards, so the outcome exists
  // only in the returned text and the caller has to store it.
  return jsonTextOut(sh::rowSetupApply(c, ARG(pageId).text(), t));
}

FG_EXPORT("sheetRowActionTemplateCanonicalize") Ref sheetRowActionTemplateCanonicalize(IN(setup)) {
  JSON_ARG(t, setup, "row setup");
  // Works from the setup alone, with no workbook at hand, so it cannot compare the setup with the
  // columns of a page.
  return jsonTextOut(sh::rowSetupCanonical(t));
}

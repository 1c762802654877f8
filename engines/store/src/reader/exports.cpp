// The reader annotations family as the glue calls it: records as JSON
// text in and out, identifiers and times as texts.
#include "export_helpers.hpp"
#include "reader/annotations.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace ra = fg::store::reader;

// The file's profile and id end up in the record, so the file travels whole and not just as an id.
FG_EXPORT("v2ReaderAnnotationsCreate") Ref v2ReaderAnnotationsCreate(IN(file), IN(input), IN(now)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(i, input, "V2ReaderAnnotationCreate");
  return jsonOut(ra::create(f, i, ARG(now).text()));
}

// Takes the records of other Files as well; ra::list picks out those of fileId and sorts them.
FG_EXPORT("v2ReaderAnnotationsList") Ref v2ReaderAnnotationsList(IN(records), IN(fileId)) {
  JSON_ARG(list, records, "V2ReaderAnnotation list");
  return jsonOut(ra::list(list, ARG(fileId).text()));
}

FG_EXPORT("v2ReaderAnnotationsUpdate") Ref v2ReaderAnnotationsUpdate(IN(file), IN(existing), IN(patch), IN(now)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(old, existing, "V2ReaderAnnotation");
  JSON_ARG(p, patch, "V2ReaderAnnotationPatch");
  return jsonOut(ra::update(f, old, p, ARG(now).text()));
}

FG_EXPORT("v2ReaderAnnotationsValidateDelete") Ref v2ReaderAnnotationsValidateDelete(IN(file), IN(record)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(r, record, "V2ReaderAnnotation");
  return nothingOut(ra::validateDelete(f, r));
}

// The count arrives as a double and is turned into an integer argument only after the test below.
FG_EXPORT("v2ReaderAnnotationsValidateParent") Ref v2ReaderAnnotationsValidateParent(IN(record), IN(fileId),
                                                                                     double existingCount) {
  JSON_ARG(r, record, "V2ReaderAnnotation");
  // Written as a negated >= so that NaN, for which that comparison is false, is refused too. 2.5
  // fails the second half, since it truncates to 2. A count of 10000 passes here and is turned
  // down by the limit in ra::validateParent.
  if (!(existingCount >= 0) || existingCount != int64_t(existingCount))
    return fg::wasm::errorRef("V2ReaderAnnotation: the annotation count must be a whole number");
  return nothingOut(ra::validateParent(r, ARG(fileId).text(), int64_t(existingCount)));
}

FG_EXPORT("v2ReaderAnnotationsValidateRecord") Ref v2ReaderAnnotationsValidateRecord(IN(record), IN(fileId)) {
  JSON_ARG(r, record, "V2ReaderAnnotation");
  return nothingOut(ra::validateRecord(r, ARG(fileId).text()));
}

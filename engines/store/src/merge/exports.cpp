// Merges and conflict resolution as the glue calls them.
#include "export_helpers.hpp"
#include "merge.hpp"

using namespace fg::store;
using namespace fg::store::exports;

// The answer carries a body in payloads only when the merged text equals neither side; otherwise
// the catalog points to an existing one.
FG_EXPORT("mergeV2File") Ref mergeV2File(IN(input)) {
  JSON_ARG(in, input, "V2FileMergeInput");
  return jsonOut(merge::mergeFile(in));
}

FG_EXPORT("mergeV2Folder") Ref mergeV2Folder(IN(local), IN(remote)) {
  JSON_ARG(a, local, "V2Folder");
  JSON_ARG(b, remote, "V2Folder");
  return jsonOut(merge::mergeFolder(a, b));
}

// The choice is read as plain text, not as JSON.
FG_EXPORT("resolveV2File") Ref resolveV2File(IN(input), IN(choice)) {
  JSON_ARG(in, input, "V2FileResolutionInput");
  return jsonOut(merge::resolveFile(in, ARG(choice).text()));
}

// Directories and folder references as the glue calls them.
#include "directories.hpp"
#include "export_helpers.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace dir = fg::store::directories;

FG_EXPORT("v2SystemDirectories") Ref v2SystemDirectories(IN(profileId), IN(now)) {
  return jsonOut(dir::systemDirectories(ARG(profileId).text(), ARG(now).text()));
}

// Undefined tells the caller that the stored folder is already right and needs no write; a failure
// goes out as an error, so the two can't be confused.
FG_EXPORT("v2SystemDirectoryPrepare") Ref v2SystemDirectoryPrepare(IN(existing), IN(profileId), IN(directory), IN(now)) {
  JSON_ARG(old, existing, "V2Folder");
  JSON_ARG(d, directory, "V2SystemDirectory");
  auto r = dir::prepare(old, ARG(profileId).text(), d, ARG(now).text());
  // The error has to be handled before value() is read, because the optional inside exists only on
  // success.
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return r.value() ? jsonOut(std::move(*r.value())) : fg::wasm::kUndefined;
}

// Undefined stands for a folder that has no role in this profile.
FG_EXPORT("v2SystemDirectoryRole") Ref v2SystemDirectoryRole(IN(folder), IN(profileId)) {
  JSON_ARG(f, folder, "V2Folder");
  auto role = dir::role(f, ARG(profileId).text());
  return role ? fg::wasm::textRef(*role) : fg::wasm::kUndefined;
}

FG_EXPORT("v2DirectoryReferenceCreate")
Ref v2DirectoryReferenceCreate(IN(id), IN(targetId), IN(name), IN(parentId), IN(profileId), IN(ownerName), IN(now)) {
  // parentId and ownerName pass through optText as optional texts, and referenceCreate writes null
  // for one that is absent.
  return jsonOut(dir::referenceCreate(ARG(id).text(), ARG(targetId).text(), ARG(name).text(), optText(ARG(parentId)),
                                      ARG(profileId).text(), optText(ARG(ownerName)), ARG(now).text()));
}

// Undefined covers both an ordinary folder and a deleted reference, so callers can use this as the
// test for a live one.
FG_EXPORT("v2DirectoryReferenceParse") Ref v2DirectoryReferenceParse(IN(record)) {
  JSON_ARG(r, record, "V2Folder");
  auto parsed = dir::referenceParse(r);
  return parsed ? jsonOut(std::move(*parsed)) : fg::wasm::kUndefined;
}

FG_EXPORT("v2DirectoryReferenceRename")
Ref v2DirectoryReferenceRename(IN(record), IN(name), IN(profileId), IN(now), IN(siblings)) {
  // siblings may be anything but a list, in which case referenceRename skips the check for a taken
  // name.
  JSON_ARG(r, record, "V2Folder");
  JSON_ARG(s, siblings, "folders");
  return jsonOut(dir::referenceRename(r, ARG(name).text(), ARG(profileId).text(), ARG(now).text(), s));
}

FG_EXPORT("v2DirectoryReferenceResolve")
Ref v2DirectoryReferenceResolve(IN(record), IN(folders), IN(profileId), IN(now), double maxDepth) {
  JSON_ARG(r, record, "V2Folder");
  JSON_ARG(all, folders, "folders");
  // A null list is replaced by an empty one. The depth arrives as a double, so its range is tested
  // before the cast: 3.9 becomes 3, while NaN, negative numbers and 64 or more become 0, which
  // referenceResolve reads as its default of 8.
  return jsonOut(dir::referenceResolve(r, all.is_null() ? Value::array() : all, ARG(profileId).text(), ARG(now).text(),
                                       maxDepth >= 0 && maxDepth < 64 ? int64_t(maxDepth) : 0));
}

// Returns the whole record marked as deleted, to be written like any other change.
FG_EXPORT("v2DirectoryReferenceUnlink") Ref v2DirectoryReferenceUnlink(IN(record), IN(profileId), IN(now)) {
  JSON_ARG(r, record, "V2Folder");
  return jsonOut(dir::referenceUnlink(r, ARG(profileId).text(), ARG(now).text()));
}

// Merges and conflict resolution of records that two copies changed apart:
// a file's body three ways against the body both started from, a folder's
// fields, and the user's choice for a file's conflicting regions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace fg::store::merge {

// One stretch of a three-way text merge: taken cleanly, or changed apart by
// both sides.
struct Region {
  bool conflict = false;
  std::string clean;
  std::string local;
  std::string remote;
};

// Line by line (diff3): what each side changed against the base is kept,
// deletions as well as additions; lines both sides changed differently form
// a conflicting region.
std::vector<Region> mergeLines(std::string_view local, std::string_view base, std::string_view remote);

struct TextMerge {
  std::string text;
  bool conflicted = false;
  // Where each conflicting region starts in text (its first line, from 0),
  // with both sides as they were.
  struct Conflict {
    size_t line;
    std::string local;
    std::string remote;
  };
  std::vector<Conflict> conflicts;
};

// The note rule over mergeLines: a side equal to the base or to the other
// gives the other; the result ends in a line break when either side does; a
// conflicting region is the local and then the remote text, each on lines
// of its own, empty sides left out.
TextMerge mergeText(std::string_view local, std::string_view base, std::string_view remote);

// mergeV2File: V2FileMergeInput {file, base, local, remote}, the last three
// V2FileBodyInput {bodyRef, content} (base may be null). The answer is
// {catalog, payloads, hasConflicts}: the file with the merged body (one of
// the sides' own references when the merge equals it, else a new payload
// named from both sides, so every copy that merges the same two bodies
// writes the same record), its titles, its conflicting regions and the
// sync base (the local side, which the caller gives as the body its copy
// shows).
Result<Value> mergeFile(const Value& input);

// mergeV2Folder: two copies of one folder, each with updatedAt: the later
// copy's fields win, ties go to the larger canonical text, so either order
// of the arguments gives the same folder; a parent that names the folder
// itself is dropped. A deleted copy wins only when it is the later one.
Result<Value> mergeFolder(const Value& local, const Value& remote);

// resolveV2File: V2FileResolutionInput {file, content} and the choice
// "local", "remote" or "both": every conflicting region of the content is
// replaced by the chosen side (both keeps the text as it is). The answer is
// {catalog, content}: the file without its conflicts and the resolved text,
// which the caller saves as an edit. Content whose regions moved since the
// merge is refused.
Result<Value> resolveFile(const Value& input, std::string_view choice);

}  // namespace fg::store::merge

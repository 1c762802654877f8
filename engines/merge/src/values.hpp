// Three-way merges of JSON values (local, base, remote): records field by
// field, rich-text documents block by block, conversations and stored
// content. What one side changed is taken; what both changed alike is
// taken once; where both changed one value apart, objects merge key by
// key, arrays element by element (a diff of the elements' canonical texts)
// and texts word by word, and what still conflicts is reported by its path.
#pragma once

#include <string>
#include <vector>

#include "json.hpp"

namespace fg::merge {

using json::Value;
using wasm::Err;
using wasm::Result;

// mergeFieldLevel: {merged, conflicts: [field], hasConflicts}. A field
// both sides changed apart keeps local's value (a text that merges word by
// word cleanly is merged); a field absent from the result was deleted.
Result<Value> mergeFields(const Value& local, const Value& base, const Value& remote);

// mergeDocsStructured: the documents' top-level blocks merged as lines
// are: {regions: [{type "clean", content: [block]} | {local: [block],
// remote: [block]}], hasConflicts}. The Content form merges a stretch both
// changed again inside its blocks, and takes it when that is clean.
Result<Value> mergeDocs(const Value& local, const Value& base, const Value& remote, bool content);

// mergeConversationContent: arrays of messages; messages both sides added
// at one place are all kept, local's first. {content, hasConflicts}.
Result<Value> mergeConversation(const Value& local, const Value& base, const Value& remote);

// mergeStoreContent: any JSON value merged through; a conflicting value
// keeps local's. {content, conflicts: [path], hasConflicts}, a path as
// JSON Pointer.
Result<Value> mergeStore(const Value& local, const Value& base, const Value& remote);

}  // namespace fg::merge

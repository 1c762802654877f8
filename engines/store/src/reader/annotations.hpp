// Reader annotations: highlights, bookmarks and signature marks of a Reader
// File, one record each. Positions are non-negative safe integers and texts
// strings, else the record is refused with the reader's own texts.
#pragma once

#include <string_view>

#include "record.hpp"

namespace fg::store::reader {

inline constexpr std::string_view kInvalidData = "Invalid Reader annotation data object";
inline constexpr std::string_view kInvalidPosition = "Invalid Reader annotation position";
inline constexpr std::string_view kInvalidText = "Invalid Reader annotation text";
inline constexpr std::string_view kCollision = "Reader annotation identity collision";
// A File carries at most this many annotations.
inline constexpr int64_t kMaxAnnotations = 10000;

// input {id, kind, data}; the record {id, fileId, profileId, kind, data,
// createdAt, updatedAt, deleted}.
Result<Value> create(const Value& file, const Value& input, std::string_view now);
// The File's live annotations, oldest first.
Result<Value> list(const Value& records, std::string_view fileId);
// patch {data} (fields merged over the stored ones) and/or {deleted}.
Result<Value> update(const Value& file, const Value& existing, const Value& patch, std::string_view now);
Status validateDelete(const Value& file, const Value& record);
// A new annotation of the File, given how many it has already.
Status validateParent(const Value& record, std::string_view fileId, int64_t existingCount);
Status validateRecord(const Value& record, std::string_view fileId);

}  // namespace fg::store::reader

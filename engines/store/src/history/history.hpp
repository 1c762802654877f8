// Version history: snapshots of a record and their contents, kept apart and
// addressed by what they hold, so equal versions share one content.
//
// Content record: {id, version 1, projectionVersion, canonicalHash (SHA-256
// of the text), codec "utf8", codecVersion 1, payload (base64),
// uncompressedBytes, encodedBytes}; the id is "sc_", the first 32 digits of
// the hash, "_p" and the projection version.
#pragma once

#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::history {

Result<Value> prepareContent(std::string_view entityType, std::string_view content, double projectionVersion);
Result<std::string> openContent(const Value& record, std::string_view entityType, double projectionVersion);
Result<Value> encodePayload(std::string_view text);
Result<std::string> decodePayload(const Value& encoded);
Result<std::string> projectSnapshot(std::string_view format, const Value& snapshot);
Result<Value> resolveSnapshot(const Value& snapshot, const Value& contents);
Result<Value> migrateInlineSnapshot(const Value& snapshot);
Result<Value> planCompaction(const Value& snapshots, const Value& policy, std::string_view now);
Result<Value> reportUsage(const Value& snapshots, const Value& contents);
Result<Value> promoteForWire(const Value& record, std::string_view accountId);
Status validateWireObject(const Value& object, std::string_view expectedId, std::string_view expectedHash);

}  // namespace fg::store::history

// Helpers the workspace operations share: reading stored records, which are
// checked only for what an operation relies on (stored records of older
// versions may carry more), and the common record fields.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace fg::store::workspace {

inline constexpr size_t kMaxName = 500;
inline constexpr size_t kMaxText = 100000;

std::string_view idOf(const Value& rec);
std::string_view textField(const Value& rec, std::string_view key);
bool flag(const Value& rec, std::string_view key);
// A stored record of the named kind: an object with a non-empty id.
Status stored(const Value& rec, std::string_view what);
// Every element of a list of stored records.
Status storedList(const Value& list, std::string_view what);
bool isDeleted(const Value& rec);

// A name: trimmed, non-empty, at most kMaxName bytes.
Result<std::string> cleanName(std::string_view raw, std::string_view codePrefix);
// Tag identifiers without repeats, in their first order.
std::vector<std::string> uniqueIds(std::vector<std::string> ids);
bool validColor(std::string_view c);

// id, profileId, createdAt and updatedAt, and deleted false.
Value baseRecord(std::string_view id, std::string_view profileId, std::string_view now);

// Tasks by identifier, for parent walks.
std::map<std::string_view, const Value*> byId(const Value& list);

}  // namespace fg::store::workspace

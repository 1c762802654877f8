// Ferns: named personas of the assistant, each with its colour, role,
// conversation, folder and notes file, and an optional wake schedule.
#pragma once

#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::oru {

inline constexpr size_t kMaxFernName = 40;
inline constexpr size_t kMaxFernRole = 2000;

// The name trimmed, with runs of blanks as one; refused when empty, longer
// than 40 characters, or holding a slash or a line break.
Result<std::string> normalizeFernName(std::string_view raw);
// input {name, color?, role?, conversationId, folderId, notesFileId,
// schedule?}; context {}.
Result<Value> createFern(const Value& input, std::string_view id, const Value& context, std::string_view now);
// patch: any of name, color, role, paused, pinned, hidden, schedule, folderId.
Result<Value> updateFern(const Value& existing, const Value& patch, std::string_view now);
// The record as the screens read it (colour outside the palette as blue), or
// null for none.
Result<Value> readFern(const Value& record);

}  // namespace fg::store::oru

// Assistant conversations: a File of the "conversation" kind owned by the
// profile "oru", whose content is a log of events (messages, tool results,
// controls). Events are kept by id and never change once written, so the
// log of a conversation two devices wrote at once is the union of both, and
// applying an event that is already there changes nothing.
#pragma once

#include <optional>
#include <string_view>

#include "record.hpp"

namespace fg::store::oru {

inline constexpr std::string_view kFormat = "conversation";
inline constexpr std::string_view kOwner = "oru";
// The record field that holds the log; sync merges it as a union.
inline constexpr std::string_view kEventsField = "oruEvents";
inline constexpr size_t kMaxEvents = 20000;
inline constexpr size_t kMaxTitle = 200;

// input {title?, provider?, model?, folderId?}; context {now}.
Result<Value> create(std::string_view id, const Value& input, const Value& context);
// The conversation as the screens read it: its fields, the messages in log
// order, the current stop record and the condensation.
Result<Value> read(const Value& record, std::string_view profileId);
// New events and field changes ({title, provider, model}); answers
// {record, outcome "applied"|"unchanged", applied [ids]}. An id already in
// the log with other content is refused.
Result<Value> apply(const Value& record, const Value& events, const Value& patch, std::string_view deviceId,
                    std::string_view now);
// A control event ({control "stop"|"condense"|"resume", ...}) under the
// given id; answers {record, event}.
Result<Value> appendControl(const Value& record, const Value& control, std::string_view id, std::string_view deviceId,
                            std::string_view now);
// A user message another device sent to run here. Answers {outcome
// "applied"|"unchanged"|"rejected", code?, record?, messageId?}.
Result<Value> applyRemoteUserEvent(const Value& record, std::string_view conversationId, std::string_view senderDeviceId,
                                   const std::optional<std::string>& baseEventId, std::string_view userEventId,
                                   const Value& userEvent, std::string_view now);
Result<Value> setTrashed(const Value& record, bool trashed, std::string_view now);

// The assistant's skill tags, and the tag records to write so that all of
// them exist as they should (none when nothing is missing).
Value skillTagIds();
Result<Value> ensureSkillTags(const Value& existing, std::string_view now);

}  // namespace fg::store::oru

// Files: the catalog record of every document kind in the collection
// "files", with its text payloads (body, audio waveform, image edit stack)
// stored apart under payload references. Operations that produce content
// answer {catalog, payloads: [{reference, content}]}; the caller writes the
// payloads first and the catalog last, in one transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/note_text.hpp"
#include "record.hpp"

namespace fg::store::files {

// Payload slots in their stable order.
inline constexpr std::string_view kSlots[] = {"body", "audioWaveform", "imageEditStack"};
inline constexpr std::string_view kRefFields[] = {"bodyRef", "audioWaveformRef", "imageEditStackRef"};

Result<Value> create(const Value& input, std::string_view id, std::string_view now, const Value& payloadIds);
Result<Value> createTemplate(const Value& input, std::string_view id, std::string_view now, const Value& payloadIds);
// The content may come apart from the patch (`body`, the text as it is, not
// in JSON): then the body payload is answered without its content, which the
// caller already holds.
Result<Value> update(const Value& file, const Value& patch, std::optional<std::string_view> actingProfile,
                     std::string_view now, const Value& payloadIds, std::optional<std::string_view> body = std::nullopt);
Result<Value> open(const Value& catalog, const Value& body);
Result<Value> references(const Value& catalog);
Result<Value> query(const Value& records, const Value& query);
Result<Value> setTrashed(const Value& file, bool trashed, std::optional<std::string_view> actingProfile,
                         std::string_view now);
Status canPermanentlyDelete(const Value& file, std::optional<std::string_view> actingProfile);
Result<Value> duplicate(const Value& file, std::string_view id, std::string_view now, std::string_view title);
Result<Value> restoreRetractedCopy(const Value& file, std::string_view id, std::string_view now, std::string_view title);
Result<Value> saveAsTemplate(const Value& file, std::string_view id, std::string_view now, std::string_view name);
Result<Value> fromTemplate(const Value& tmpl, std::string_view id, const Value& options, std::string_view now,
                           std::string_view profileId, std::optional<std::string> folderId, const Value& payloadIds);
Result<Value> acceptCollabInvite(const Value& request);
Result<Value> restoreHistory(const Value& request);
Result<Value> materializeReference(const Value& reference);
Result<Value> resolveTemplateReference(const Value& reference);

// A text body's derived title and word count on its catalog (and its title,
// unless locked), as an edit of the content sets them.
void setContentTitles(Value& catalog, const std::string& content);

}  // namespace fg::store::files

// The assistant's runtime files: its system prompt and notes (profile
// "oru") and the read-only wake guidance (profile "ferngrove"), the text
// bodies the assistant writes into them, and personas.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::runtime {

inline constexpr std::string_view kSystemPromptId = "file-oru-runtime-system-prompt";
inline constexpr std::string_view kNotesId = "file-oru-runtime-notes";
inline constexpr std::string_view kWakeGuidanceId = "file-system-runtime-wake-guidance";
inline constexpr std::string_view kPersonaPrefix = "file-oru-persona-";

std::optional<std::string> kind(const Value& file);
std::string newNoteBody(std::string_view title, std::optional<std::string_view> heading, std::string_view content,
                        std::string_view now);
std::string oruWriteBody(std::string_view existing, std::optional<std::string_view> heading, std::string_view content,
                         std::string_view now);
std::string personaBody(std::string_view name, std::string_view description, std::string_view instructions);
std::optional<std::string> seededPersona(std::string_view name);

Result<Value> resetSystemPrompt(const Value& file, std::string_view prompt, std::string_view now,
                                const Value& payloadIds);
// {catalog, payloads} for each runtime file that is missing (deleted ones
// included: they are brought back).
Result<Value> seedPlan(const Value& existing, std::string_view now, const Value& payloadIds,
                       std::string_view systemPrompt);
Result<Value> wakeGuidanceReference(const Value& file, std::string_view linkId, std::string_view profileId,
                                    std::string_view now, std::string_view label);

}  // namespace fg::store::runtime

// What Oru is told about its surroundings beyond the prompt's core: the
// outside services a surface can connect to, who it is and works for, what
// the user has open, what a Fern reads when it wakes, and the briefing a
// requesting device sends along with a remote turn.
#pragma once

#include <optional>
#include <string_view>

#include "json.hpp"

namespace fg::oru::context {

using json::Value;
using wasm::Result;

// ---- connections ----------------------------------------------------------
// Every kind of outside connection: [{kind, label, category, needs:
// [abilities]}]. Abilities: corsFree (requests to other servers),
// webdavMethods (PROPFIND, REPORT, ...), nativeMail (the desktop's mail
// commands), deviceCalendars (the phone's own calendars).
Value connectionDescriptors();
// {surface, corsFree, webdavMethods, nativeMail, deviceCalendars} of
// "desktop", "browser", "ios" or "android".
Result<Value> surfaceAbilities(std::string_view surface);
// {kind, surface, available, missing: [abilities], reason?}.
Result<Value> availability(std::string_view kind, std::string_view surface);

// ---- identity -------------------------------------------------------------
// input {profileId?, userName?, deviceName?, platform?, fern?: {name,
// role?}}: {assistant, fern, userName, profileId, device: {name,
// platform} | null}, texts trimmed and capped.
Result<Value> identityContext(const Value& input);
// The prompt's section on who Oru is, from an identity context's JSON text
// (plain Oru when absent).
Result<std::string> identityAwarenessSection(std::optional<std::string_view> identity);
// A key's fingerprint as people compare it aloud: the name, then the hex
// digits in groups of four, four groups a line.
Result<std::string> identityForVerification(const Value& identity);
// Who made a record: {creator: "you" | "oru" | "fern" | "unknown", name,
// device?}; context {userName?, ferns: [{profileId, name}], devices:
// [{deviceId, name}]}.
Value creator(const Value& record, const Value& context);
// The People screen's relationship of a person's own words:
// {relationship: "family" | "friends" | "colleagues" | "other", label}.
Value relationship(const Value& person);

// ---- what the user has open, a wake, a briefing ---------------------------
// The prompt context with `observed` set from {screen, title?, fileId?,
// selection?} (removed for null); the selection is cut to kMaxSelection.
inline constexpr size_t kMaxSelection = 2000;
Result<Value> observe(const Value& context, const Value& observation);
// What a Fern reads when it wakes for a slot: the prompt context's wake
// fields {wake: true, slot, notesToSelf?, wakeGuidance?, truncated}.
// state {slot, lastWokenAt?}; options {maxNotes?, maxGuidance?}.
Result<Value> wakeReading(const Value& state, const Value& options, std::optional<std::string_view> notes,
                          std::optional<std::string_view> guidance);
// The briefing that goes with a remote turn: what the requesting device
// shows, cut to kMaxBriefing UTF-16 units, as the body's text; and that
// text read back {ok, requestId, briefing} or {ok: false, error}.
inline constexpr size_t kMaxBriefing = 4000;
Result<std::string> briefingRequest(std::string_view requestId, std::string_view briefing);
Value applyBriefing(std::string_view body);

}  // namespace fg::oru::context

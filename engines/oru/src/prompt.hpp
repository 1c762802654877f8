// The system prompt: who Oru is (the persona, the user's own when they
// wrote one), what day it is, who it works as (a Fern), how it uses its
// tools, and what it brings along (notes to self, wake guidance).
#pragma once

#include <string>
#include <string_view>

#include "json.hpp"

namespace fg::oru::prompt {

using json::Value;
using wasm::Result;

// The persona Oru has until the user writes their own.
std::string_view personaDefault();

// Caps, in UTF-8 bytes, on what the page hands in: the prompt is sent with
// every step, so a long note would cost on each of them.
inline constexpr size_t kMaxPersona = 8000;
inline constexpr size_t kMaxNotes = 12000;
inline constexpr size_t kMaxGuidance = 4000;
inline constexpr size_t kMaxRole = 2000;

// Context: {persona?, today? "YYYY-MM-DD", time? "HH:MM", timezone?,
// userName?, fern? {name, role}, notesToSelf?, wakeGuidance?, tools?
// [names], wake? bool}. Unknown members are ignored.
Result<std::string> build(const Value& context);

// The prompt's sections as built: {sections: [{name, chars}], chars,
// estimatedTokens, truncated: [names]}; chars count UTF-16 units, as a
// provider's limits do.
Result<Value> profile(const Value& context);

}  // namespace fg::oru::prompt

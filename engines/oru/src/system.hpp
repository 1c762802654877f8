// What Oru may learn about where it runs and about itself: the environment
// and introspection tools' answers, how full a model's context is, the step
// limits a user may choose, the relay's control messages, and the hints a
// profile has already seen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace fg::oru::sys {

using json::Value;
using wasm::Result;

// {model, inputTokens, contextTokens?}: {level: "ok" | "high" | "critical"
// | "unknown", ratio, contextTokens, condense}; condensing is advised from
// "high" (three quarters of the context) on.
Value contextPressure(const Value& usage);

// The step limits offered for a model: its default among a fixed ladder,
// each within the catalogue's bounds, ascending, no repeats.
Value limitChoices(std::optional<std::string_view> model);

// The environment tool's result: the fields asked for ({fields?: [names]})
// of what the page knows ({platform, appVersion, timezone, locale, online,
// colorScheme, focusMode, screen}), with the time.
Value environmentResult(const Value& request, const Value& environment, std::string_view now);
// The introspect tool's result: the model, provider, step and limit, tools
// offered and usage of the turn in `state`, the persona's first line, the
// engine's version and the time.
Value introspectResult(const Value& request, const Value& state, std::optional<std::string_view> persona,
                       std::string_view version, std::string_view now);

// A relay control envelope's body checked for its kind ("oru.turn.accepted",
// "oru.turn.rejected", "oru.turn.cancel"): {ok, kind, requestId, code?,
// message?} or {ok: false, error}.
Value decodeControl(std::string_view kind, const Value& body);

// The hint keys a profile has seen, from the stored JSON ({profileId:
// [keys]} or a bare list), as a sorted list without repeats.
Value shownHintKeys(std::string_view profileId, std::optional<std::string_view> stored);

// True when a stored persona is the default the app ships (white space
// aside), saved by the app rather than written by the user, so it follows
// the default when that changes. This build has shipped one default only.
bool isRetiredPersonaDefault(std::string_view text, std::string_view current);

// A script's decision request as the service takes it ({key, state,
// questions}): {ok} or {ok: false, error} with the first rule it breaks.
inline constexpr size_t kMaxDecisionQuestions = 20;
Value validateDecision(const Value& body);

}  // namespace fg::oru::sys

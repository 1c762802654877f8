// App themes: the semantic colour tokens every screen styles from, made
// from a seed or from a few base colours, and the checks a theme must pass
// before it may become the app's theme.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base.hpp"
#include "themes/colour.hpp"

namespace fg::render::themes {

inline constexpr std::array<std::string_view, 18> kTokens = {
    "bgPrimary",    "bgSecondary",   "bgTertiary",  "bgElevated",   "fgPrimary",     "fgSecondary",
    "fgMuted",      "syntaxMarker",  "accentPrimary", "accentHover", "accentSubtle",  "borderDefault",
    "borderSubtle", "codeKeyword",   "codeString",  "codeNumber",   "codeComment",   "codeFunction"};

// "--fg-" and the token in kebab case: bgPrimary is "--fg-bg-primary".
std::string cssName(std::string_view token);

// The whole token set from a background, a text colour and an accent.
Value deriveTokens(const Rgba& bg, const Rgba& fg, const Rgba& accent, bool dark);

// mode "light" or "dark"; contrast "normal" or "high".
Result<Value> tokensFromSeed(std::string_view seed, std::string_view mode, std::string_view contrast);

// A theme {group, colors} (or bare colours) with every token present: the
// ones it lacks derived from its primary background, text and accent.
Result<Value> semanticTokens(const Value& theme);

// A definition {name, group, colors} made whole and checked: the primary
// background and text opaque, the group matching which of them is lighter.
// Refusals start "theme_token_not_opaque:" or "theme_group_mismatch:".
Result<Value> validateDefinition(const Value& definition);

// Readability warnings for a definition that passed the checks.
Result<Value> definitionWarnings(const Value& definition);

}  // namespace fg::render::themes

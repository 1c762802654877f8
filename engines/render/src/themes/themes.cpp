/*
 * Builds full sets of theme colours and checks them. deriveTokens computes each token from a
 * background, a text colour and an accent; tokensFromSeed finds those three from one seed colour,
 * while semanticTokens takes them from a given theme and then lays the theme's own values over the
 * derived ones. validateDefinition runs semanticTokens and checks the group against the result,
 * and definitionWarnings runs validateDefinition, so each later step can rely on the tokens being
 * present and parseable.
 */
#include "themes/themes.hpp"

#include <cmath>
#include <cstdio>

namespace fg::render::themes {
namespace {

Value hex(const Rgba& c) { return Value(toHex(c)); }

std::string_view textOf(const Value& v, std::string_view key) {
  const Value* m = json::getString(v, key);
  return m ? std::string_view(m->as_string()) : std::string_view();
}

// Without a `colors` object, the theme itself is taken as the map of colours.
const Value& colorsOf(const Value& theme) {
  const Value* c = json::get(theme, "colors");
  return c && c->is_object() ? *c : theme;
}

// An accent that stands out against the background: moved toward the text
// colour until it reaches 3:1.
Rgba readableAccent(Rgba accent, const Rgba& bg, const Rgba& fg) {
  // Each step covers 15% of the remaining way, so ten steps go about 80% of it. The limit ends the
  // loop when the text colour is itself too close to the background; the accent may then still be
  // under 3:1.
  for (int step = 0; step < 10 && contrast(accent, bg) < 3.0; ++step) accent = mix(accent, fg, 0.15);
  return accent;
}

std::string ratio(double r) {
  char buf[16];
  // Rounded down so a failing value never prints as its limit: 4.46 shows as 4.4, where plain
  // rounding would say 4.5.
  std::snprintf(buf, sizeof buf, "%.1f", std::floor(r * 10) / 10);
  return buf;
}

}  // namespace

// Each capital becomes a hyphen and its lower-case letter: "bgPrimary" gives "--fg-bg-primary".
std::string cssName(std::string_view token) {
  std::string out = "--fg-";
  for (char c : token) {
    if (c >= 'A' && c <= 'Z') out += '-', out += char(c + 32);
    else out += c;
  }
  return out;
}

// In each mix the first colour is the start and the number is the share of the second, so mix(bg,
// fg, 0.04) is nearly background. The accent is used as it comes; callers adjust it beforehand if
// they want it readable.
Value deriveTokens(const Rgba& bg, const Rgba& fg, const Rgba& accent, bool dark) {
  Value t = Value::object();
  t.set("bgPrimary", hex(bg));
  t.set("bgSecondary", hex(mix(bg, fg, 0.04)));
  t.set("bgTertiary", hex(mix(bg, fg, 0.09)));
  // Dark themes raise a surface by moving toward the light text, light themes by moving toward
  // white.
  t.set("bgElevated", hex(dark ? mix(bg, fg, 0.06) : mix(bg, kWhite, 0.7)));
  t.set("fgPrimary", hex(fg));
  t.set("fgSecondary", hex(mix(fg, bg, 0.2)));
  t.set("fgMuted", hex(mix(fg, bg, 0.36)));
  t.set("syntaxMarker", hex(mix(fg, bg, 0.55)));
  t.set("accentPrimary", hex(accent));
  t.set("accentHover", hex(mix(accent, dark ? kWhite : kBlack, 0.18)));
  t.set("accentSubtle", hex(mix(bg, accent, 0.14)));
  t.set("borderDefault", hex(mix(bg, fg, 0.18)));
  t.set("borderSubtle", hex(mix(bg, fg, 0.1)));
  t.set("codeKeyword", hex(accent));
  t.set("codeString", hex(dark ? Rgba{159, 212, 155} : Rgba{47, 111, 62}));
  t.set("codeNumber", hex(dark ? Rgba{240, 180, 117} : Rgba{138, 75, 8}));
  t.set("codeComment", hex(mix(fg, bg, 0.36)));
  t.set("codeFunction", hex(dark ? Rgba{143, 184, 240} : Rgba{42, 93, 159}));
  return t;
}

Result<Value> tokensFromSeed(std::string_view seedText, std::string_view mode, std::string_view level) {
  auto seed = parseHex(seedText);
  if (!seed) return Err{"theme_seed_not_hex: the seed must be a hex colour like #2d5a27"};
  if (mode != "light" && mode != "dark") return Err{"theme_mode_invalid: the mode is light or dark"};
  if (level != "normal" && level != "high" && !level.empty()) return Err{"theme_contrast_invalid: the contrast is normal or high"};
  bool dark = mode == "dark", high = level == "high";
  Rgba base = *seed;
  // The accent may be returned unmixed, and would otherwise carry the seed's alpha into the
  // tokens.
  base.a = 255;
  Rgba bg = dark ? mix(Rgba{18, 18, 20}, base, 0.06) : mix(kWhite, base, 0.03);
  // High contrast uses less of the seed, leaving the text nearer pure white or black. In light
  // mode the seed #2d5a27 gives background #f9faf9 and, at normal contrast, text #081007.
  Rgba fg = dark ? mix(kWhite, base, high ? 0.02 : 0.1) : mix(kBlack, base, high ? 0.05 : 0.18);
  return deriveTokens(bg, fg, readableAccent(base, bg, fg), dark);
}

Result<Value> semanticTokens(const Value& theme) {
  if (!theme.is_object()) return Err{"theme: expected an object of colours"};
  const Value& colors = colorsOf(theme);
  auto bg = parseHex(textOf(colors, "bgPrimary"));
  auto fg = parseHex(textOf(colors, "fgPrimary"));
  // A missing colour fails here too, with the same message as a translucent one.
  if (!bg || !bg->opaque()) return Err{"theme_token_not_opaque: bgPrimary"};
  if (!fg || !fg->opaque()) return Err{"theme_token_not_opaque: fgPrimary"};
  // Without a group, the theme is dark when its background is darker than its text.
  bool dark = textOf(theme, "group").empty() ? luminance(*bg) < luminance(*fg) : textOf(theme, "group") == "dark";
  auto accent = parseHex(textOf(colors, "accentPrimary"));
  // A given accent is kept as it is. Otherwise one is made 30% of the way from text to background,
  // then moved until readable.
  Value all = deriveTokens(*bg, *fg, accent ? *accent : readableAccent(mix(*fg, *bg, 0.3), *bg, *fg), dark);
  // Given tokens replace derived ones last, so they do not change the other tokens. A token that
  // is present but not a hex string is an error, not a reason to use the derived value. Accepted
  // ones are rewritten in toHex's form: "#ABC" becomes "#aabbcc".
  for (std::string_view token : kTokens) {
    const Value* given = json::get(colors, token);
    if (!given) continue;
    auto c = given->is_string() ? parseHex(given->as_string()) : std::nullopt;
    if (!c) return Err{"theme_token_not_hex: " + std::string(token)};
    all.set(token, hex(*c));
  }
  return all;
}

Result<Value> validateDefinition(const Value& definition) {
  if (!definition.is_object()) return Err{"theme: expected a definition {name, group, colors}"};
  std::string_view group = textOf(definition, "group");
  if (group != "light" && group != "dark") return Err{"theme_group_invalid: the group is light or dark"};
  FG_WASM_TRY(colors, semanticTokens(definition));
  // Dereferenced without a check because semanticTokens has just written both through toHex.
  Rgba bg = *parseHex(colors.find("bgPrimary")->as_string());
  Rgba fg = *parseHex(colors.find("fgPrimary")->as_string());
  bool darker = luminance(bg) < luminance(fg);
  if ((group == "dark") != darker)
    return Err{std::string("theme_group_mismatch: a ") + std::string(group) + " theme needs a " +
               (group == "dark" ? "darker" : "lighter") + " background than its text"};
  std::string_view name = textOf(definition, "name");
  Value out = Value::object();
  out.set("name", Value(name.empty() ? std::string_view("Custom theme") : name));
  out.set("group", Value(group));
  out.set("colors", std::move(colors));
  return out;
}

// Low contrast is reported but does not make a definition invalid; an empty list means each pair
// below reached its limit.
Result<Value> definitionWarnings(const Value& definition) {
  FG_WASM_TRY(def, validateDefinition(definition));
  const Value& c = *def.find("colors");
  auto col = [&](std::string_view t) { return *parseHex(c.find(t)->as_string()); };
  Value warnings = Value::array();
  struct Pair {
    std::string_view fg, bg;
    double least;
  } pairs[] = {{"fgPrimary", "bgPrimary", 4.5}, {"fgSecondary", "bgPrimary", 4.5}, {"fgMuted", "bgPrimary", 3.0},
               {"accentPrimary", "bgPrimary", 3.0}, {"fgPrimary", "bgElevated", 4.5}};
  for (const Pair& p : pairs) {
    // The unrounded ratio is compared; ratio() only shapes the message.
    double r = contrast(col(p.fg), col(p.bg));
    if (r < p.least)
      warnings.push(Value(std::string(p.fg) + " on " + std::string(p.bg) + " has a contrast of " + ratio(r) + ":1, under " +
                          ratio(p.least) + ":1"));
  }
  return warnings;
}

}  // namespace fg::render::themes

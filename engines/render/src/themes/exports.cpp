// Theme operations as the glue calls them.
#include "export_helpers.hpp"
#include "themes/themes.hpp"

using namespace fg::render;
using namespace fg::render::exports;

// An empty contrast counts as normal.
FG_EXPORT("themeTokensFromSeed") Ref themeTokensFromSeed(IN(seed), IN(mode), IN(contrast)) {
  return jsonTextOut(themes::tokensFromSeed(ARG(seed).text(), ARG(mode).text(), ARG(contrast).text()));
}

// Accepts colours under `colors` or directly on the object.
FG_EXPORT("themeSemanticTokens") Ref themeSemanticTokens(IN(theme)) {
  JSON_ARG(t, theme, "theme");
  return jsonTextOut(themes::semanticTokens(t));
}

// Returns name, group and the filled-in colours, not the input as given.
FG_EXPORT("themeDefinitionValidate") Ref themeDefinitionValidate(IN(definition)) {
  JSON_ARG(d, definition, "theme definition");
  return jsonTextOut(themes::validateDefinition(d));
}

// Validates first, so an invalid definition yields its error, not a list.
FG_EXPORT("themeDefinitionWarnings") Ref themeDefinitionWarnings(IN(definition)) {
  JSON_ARG(d, definition, "theme definition");
  return jsonTextOut(themes::definitionWarnings(d));
}

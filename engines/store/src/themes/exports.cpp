// Theme Files as the glue calls them.
#include "export_helpers.hpp"
#include "themes/themes.hpp"

using namespace fg::store;
using namespace fg::store::exports;

// The definition and the payload ids are parsed from JSON; the id, time and profile are handed on
// as plain text.
FG_EXPORT("v2ThemeCreate") Ref v2ThemeCreate(IN(definition), IN(id), IN(now), IN(profileId), IN(ids)) {
  JSON_ARG(def, definition, "V2ThemeDefinition");
  JSON_ARG(payloadIds, ids, "V2FilePayloadIds");
  return jsonOut(themes::create(def, ARG(id).text(), ARG(now).text(), ARG(profileId).text(), payloadIds));
}

// An empty profileId is allowed: the new theme then belongs to the base theme's profile.
FG_EXPORT("v2ThemeCustomize") Ref v2ThemeCustomize(IN(base), IN(changes), IN(id), IN(now), IN(profileId), IN(ids)) {
  JSON_ARG(b, base, "V2File");
  JSON_ARG(c, changes, "V2ThemeChanges");
  JSON_ARG(payloadIds, ids, "V2FilePayloadIds");
  return jsonOut(themes::customize(b, c, ARG(id).text(), ARG(now).text(), ARG(profileId).text(), payloadIds));
}

// Takes no profile, because the target folder is worked out from the File's own profileId and the
// new group.
FG_EXPORT("v2ThemeUpdate") Ref v2ThemeUpdate(IN(file), IN(definition), IN(now), IN(ids)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(def, definition, "V2ThemeDefinition");
  JSON_ARG(payloadIds, ids, "V2FilePayloadIds");
  return jsonOut(themes::update(f, def, ARG(now).text(), payloadIds));
}

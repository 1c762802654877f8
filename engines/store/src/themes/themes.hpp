// Theme Files: an app theme {name, group, colors} kept as a File of format
// "theme" in the profile's light or dark themes folder, so it syncs and
// shows where the built-in themes do. The colours arrive checked by the
// render engine's theme check; the store keeps their shape honest.
#pragma once

#include <string_view>

#include "record.hpp"

namespace fg::store::themes {

// {catalog, payloads} of a new theme File.
Result<Value> create(const Value& definition, std::string_view id, std::string_view now, std::string_view profileId,
                     const Value& payloadIds);
// A new theme from an existing theme File's definition with `changes`
// (name and colours) over it.
Result<Value> customize(const Value& base, const Value& changes, std::string_view id, std::string_view now,
                        std::string_view profileId, const Value& payloadIds);
// The theme File with its definition replaced (moved between the light
// and dark folders when its group changes).
Result<Value> update(const Value& file, const Value& definition, std::string_view now, const Value& payloadIds);

}  // namespace fg::store::themes

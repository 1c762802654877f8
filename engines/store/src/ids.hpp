// Identifiers the engine makes itself and the engine's own version.
#pragma once

#include <string>
#include <string_view>

namespace fg::store {

inline constexpr std::string_view kVersion = "1.0.0";

// A random (version 4) UUID in lower case, like crypto.randomUUID().
std::string createId();

}  // namespace fg::store

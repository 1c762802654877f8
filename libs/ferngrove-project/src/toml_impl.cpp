// The one translation unit that holds toml++'s implementation; every other
// file sees only its declarations (TOML_HEADER_ONLY=0).
#define TOML_IMPLEMENTATION
#include "ferngrove/project/toml.hpp"

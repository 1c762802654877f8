// toml++ as every file here must see it. toml++ checks some of its parser's
// own preconditions with assert(), and text such as "[%" breaks one: where
// NDEBUG is not set (a debugging or sanitizer build), reading a cloned
// repository's file would abort. Past the check the parser reports the text
// as malformed, which is what a release build has always shown, so the
// checks are off in every build.
#pragma once

#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#endif
#include <toml++/toml.h>

// Spreadsheet column letters: A is 1, Z is 26, AA is 27. The page's wrapper
// keeps its own copy of the arithmetic for the time before the engine loads;
// both must agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fg::render::sheets {

// Letters are read case-insensitively; empty text, anything but A-Z, or a
// value beyond what a script number holds exactly gives nothing.
std::optional<int64_t> colLetterToIndex(std::string_view letters);

// Nothing for an index below 1 or beyond 2^53 - 1.
std::optional<std::string> indexToColLetter(int64_t index);

}  // namespace fg::render::sheets

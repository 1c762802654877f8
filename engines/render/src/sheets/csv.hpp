// CSV in and out. Reading takes UTF-8 (with or without a byte-order mark),
// UTF-16 with its mark, or, where the bytes are not UTF-8, Windows-1252;
// any mix of CR, LF and CRLF; quoted fields with newlines and doubled
// quotes; rows of different lengths; a comma, semicolon or tab delimiter,
// whichever the first line uses most outside quotes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base.hpp"

namespace fg::render::sheets {

inline constexpr size_t kMaxImportBytes = size_t(50) << 20;
inline constexpr size_t kMaxImportCells = 5'000'000;
inline constexpr size_t kMaxImportColumns = 16384;
inline constexpr std::string_view kTooLarge = "Spreadsheet input is larger than the 50 MiB import limit.";

// The text of the bytes as UTF-8.
std::string decodeText(std::span<const uint8_t> bytes);

using Table = std::vector<std::vector<std::string>>;
Result<Table> parseCsv(std::string_view text);

// An import plan of one worksheet: {sheets: [{name, columns: [{name,
// type}], rows: [[cell…]]}]}; the first row names the columns, each
// column's type is what all its cells agree on (number, date, checkbox,
// else text).
Result<Value> csvImportPlan(std::span<const uint8_t> bytes, std::string_view sheetName);
// The same plan as its JSON text, written without building the tree.
Result<std::string> csvImportPlanText(std::span<const uint8_t> bytes, std::string_view sheetName);

// One field as CSV writes it (RFC 4180, quoted where needed). Text that a
// spreadsheet would read as a formula (=, +, -, @ first) is written with a
// leading apostrophe, so opening an export never runs what a cell held.
std::string csvField(std::string_view text, bool isText);

}  // namespace fg::render::sheets

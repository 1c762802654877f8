// A number column's display format and the typed input it reads back.
// Digits round half away from zero on the number's shortest decimal text,
// as Intl.NumberFormat("en-US") rounds ("1.005" at two decimals is "1.01").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base.hpp"

namespace fg::render::sheets {

struct NumberFormat {
  std::string prefix;
  std::string suffix;
  std::optional<int> decimals;  // absent: as many as the number has
  bool percent = false;
  bool thousands = false;
  bool scientific = false;
  bool negativeParens = false;
  bool text = false;  // "Plain text": the cell keeps what was typed
  // No setting at all: the number's own text, as a script prints it.
  bool automatic() const {
    return prefix.empty() && suffix.empty() && !decimals && !percent && !thousands && !scientific &&
           !negativeParens && !text;
  }
};

inline constexpr int kMaxDecimals = 20;

// Null (or absent) is Automatic. Unknown members are ignored, so formats
// written by a newer version still show; wrong types are refused.
Result<NumberFormat> readNumberFormat(const Value& v);

std::string formatNumber(double n, const NumberFormat& f);

// What a person typed into a cell of this format, as a number: the format's
// prefix and suffix, thousands separators, a percent sign, parentheses or a
// minus for negatives and an exponent are accepted. Nothing for text that is
// not a finite number, and always nothing for Plain text.
std::optional<double> parseTypedNumber(std::string_view text, const NumberFormat& f);

}  // namespace fg::render::sheets

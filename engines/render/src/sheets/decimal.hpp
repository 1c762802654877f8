// Numbers as the decimal digits a script prints for them (the shortest text
// that reads back as the same double), so that rounding works on "1.005"
// as a person wrote it rather than on 1.00499999999999989…, the way
// Intl.NumberFormat and spreadsheet ROUND do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fg::render::sheets {

// value = 0.digits × 10^exponent; digits has no leading zeros ("0" for 0,
// with exponent 1). Only for finite numbers.
struct Decimal {
  std::string digits;
  int exponent = 1;
  bool negative = false;
};

Decimal toDecimal(double d);

// Rounded half away from zero to `fraction` digits after the point (a
// negative count rounds to tens, hundreds…).
Decimal roundDecimal(Decimal d, int fraction);

// Rounded half away from zero to `significant` digits (at least 1).
Decimal roundSignificant(Decimal d, int significant);

// The integer and fraction digits of a rounded decimal, the fraction padded
// with zeros to `fraction` digits; the integer part is "0" when empty.
std::string integerDigits(const Decimal& d);
std::string fractionDigits(const Decimal& d, int fraction);

double fromDecimal(const Decimal& d);

// JavaScript's String(number) for a finite or infinite double.
std::string jsNumberText(double d);

// A plain decimal number ("-12.5", "1e3", ".5"), white space and anything
// else refused; nothing when it is not one or not finite.
std::optional<double> parseDecimal(std::string_view text);

}  // namespace fg::render::sheets

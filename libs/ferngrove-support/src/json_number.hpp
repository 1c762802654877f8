// Decimal text of doubles, shared by the writer and the reader's error texts.
#pragma once

#include <string>

namespace ferngrove::support::json::detail {

// The JSON writer's form: shortest digits that read back to the same double;
// positional up to 16 integer digits (with ".0" when integral) and down to
// 0.0000d, otherwise d.ddde±x. Finite values only.
void append_json_double(std::string& out, double d);
size_t json_double_size(double d);

// Positional notation only (no exponent), shortest digits, at least one
// decimal: "2.0", "-0.0", "0.0000001", "100000000000000000000.0". Non-finite
// values give "inf", "-inf", "NaN".
std::string display_double(double d);

}  // namespace ferngrove::support::json::detail

// Decimal text of doubles, shared by the writer and the reader's error texts.
#pragma once

#include <string>

namespace ferngrove::support::json::detail {

// The JSON writer's form: shortest digits that read back to the same double;
// positional up to 16 integer digits (with ".0" when integral) and down to
// 0.0000d, otherwise d.ddde±x. Finite values only.
void append_json_double(std::string& out, double d);
size_t json_double_size(double d);
// JSON.stringify's form (ECMAScript Number::toString): "1e+21", "1e-7",
// "100", "0" for -0. Finite values only.
void append_js_double(std::string& out, double d);

// The same text for the reader's error descriptions, where non-finite
// values (which no parsed text holds) read "NaN", "inf" and "-inf".
std::string describe_double(double d);

}  // namespace ferngrove::support::json::detail

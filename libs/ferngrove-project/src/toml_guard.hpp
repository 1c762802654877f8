// The TOML text as toml++ 3.3 may safely be shown it (see toml_guard.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferngrove::project::toml_doc::detail {

// A character that was replaced before parsing, at its line and column as
// toml++ counts them (from 1, in code points).
struct Replaced {
  uint32_t line = 0;
  uint32_t column = 0;
  std::string original;
};

struct GuardedText {
  std::string text;
  std::vector<Replaced> replaced;
};

// Nothing when the text can go to the parser as it is.
std::optional<GuardedText> guard_for_parser(std::string_view text);

// The parser's description of a failure at (line, column), naming the
// character that stood there before it was replaced.
std::string restore_replaced(std::string description, uint32_t line, uint32_t column,
                             const std::vector<Replaced>& replaced);

}  // namespace ferngrove::project::toml_doc::detail

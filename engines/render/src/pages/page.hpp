// Pages: a rich-text document whose top level mixes text blocks with block
// atoms {id, kind, block}. The stored form is
//   {"version": 1, "editor": "inline", "doc": {"type": "doc", "content": [...]}}
// with each atom a node {"type": "pageBlock", "attrs": {id, kind, block}}.
// A page given as {"blocks": [...]} (text nodes and bare {id, kind, block}
// atoms) reads the same. Every operation answers the whole page again,
// normalised: known kinds, blocks filled from their defaults, unique ids,
// at most one header, schedule and theme, theme colours checked, and an
// empty paragraph after an atom that ends the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base.hpp"

namespace fg::render::pages {

inline constexpr std::string_view kAtomType = "pageBlock";

struct Kind {
  std::string_view kind;
  int max;                // 0: any number
  std::string_view step;  // what a block lacking its content needs; empty: never flagged
  std::string_view defaults;
};
const Kind* findKind(std::string_view kind);

// The block a new atom of this kind starts with.
Result<Value> defaultBlock(std::string_view kind);

// The stored form of any accepted page shape, checked (null: a new page).
Result<Value> readPage(const Value& page);

// What a block lacks, as its step ("add items"), or empty.
std::string_view missingStep(std::string_view kind, const Value& block);

// Refusals begin with their code: "page_block_limit: header",
// "page_block_not_found: …", "page_theme_colour_not_hex: …",
// "theme_token_not_opaque: primary", "page_invalid: …".
Result<Value> compose(const Value& page, const Value& blocks, const Value& theme, const Value& options);
Result<Value> addBlock(const Value& page, const Value& block, std::optional<int64_t> index);
Result<Value> updateBlock(const Value& page, std::string_view id, const Value& patch);
Result<Value> removeBlock(const Value& page, std::string_view id);
Result<Value> moveBlock(const Value& page, std::string_view id, int64_t by);
Result<Value> setTheme(const Value& page, const Value& theme);

// The app theme definition {name, group, colors} the page's theme block
// makes ("page_theme_missing" without one).
Result<Value> themeDefinition(const Value& page);

// What the editor shows about the page: each atom's id, kind, place and
// missing step, the count of each kind, and the theme's colours.
Result<Value> project(const Value& page);

// Every link the page holds: [{href, label, blockId, kind}], those whose
// address or label contains `query` (any case), at most `limit`.
Result<Value> linkInventory(const Value& page, std::string_view query, int64_t limit);

// A theme block's colours under the hex rule: #rgb made #rrggbb, a
// translucent primary refused. Exposed for the tests' tables.
Result<std::string> checkColour(const Value& v, bool primary);

}  // namespace fg::render::pages

// A page as a standalone HTML document, and as plain text for search.
#pragma once

#include <string>
#include <string_view>

#include "base.hpp"

namespace fg::render::pages {

// "<!doctype html>…<main>…</main>…": text blocks as the rich-text
// serializer writes them, each atom as a <section class="fg-block …">,
// the theme block's colours as "--fg-" variables. Live blocks (tasks,
// Files, embeds, scripts, forms) are left for the app to fill. `base`, when
// given, is the document's base address.
Result<std::string> toHtml(const Value& page, std::string_view base);

Result<std::string> toText(const Value& page);

}  // namespace fg::render::pages

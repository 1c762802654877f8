// A page as the first state of a collaborative Yjs document: one update in
// Yjs's version 1 encoding whose XML fragment "prosemirror" holds the page's
// document as y-prosemirror keeps a ProseMirror document (an element per
// node named by its type, its attributes as the element's, each run of text
// one XML text with a mark's attributes as the format named by the mark).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base.hpp"

namespace fg::render::pages {

inline constexpr std::string_view kYjsFragment = "prosemirror";

// The page is read as every page operation reads it (readPage). The
// document's writer id comes from the page's content, so migrating the
// same page twice gives the same update, which Yjs applies once.
Result<std::vector<uint8_t>> migrateToYjs(const Value& page);

}  // namespace fg::render::pages

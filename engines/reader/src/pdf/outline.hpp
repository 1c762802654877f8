// The document outline (bookmarks): titles and the page each one opens,
// through explicit destinations, GoTo actions and named destinations (the
// catalogue's /Dests and the /Names tree).
#pragma once

#include "base.hpp"
#include "pdf/document.hpp"

namespace fg::reader::pdf {

// Entries as [{title, page (0-based, -1 when it leads nowhere in this
// file), url? , children}], at most `maxEntries` in document order;
// `truncated` says some were left out.
struct Outline {
  Value entries;
  size_t count = 0;
  bool truncated = false;
};
Outline readOutline(const Document& doc, size_t maxEntries);

// The page a destination (array, name or string) leads to, or -1.
int destinationPage(const Document& doc, const Object& dest);

}  // namespace fg::reader::pdf

// Rich-text operations as the glue calls them.
#include "export_helpers.hpp"
#include "text/tiptap.hpp"

using namespace fg::render;
using namespace fg::render::exports;

// The top node must have type "doc"; checkDoc refuses a bare paragraph.
FG_EXPORT("tiptapToHtml") Ref tiptapToHtml(IN(doc)) {
  JSON_ARG(d, doc, "rich text");
  return textOut(text::tiptapToHtml(d));
}

// Marks and link addresses are dropped; text and breaks remain.
FG_EXPORT("tiptapToText") Ref tiptapToText(IN(doc)) {
  JSON_ARG(d, doc, "rich text");
  return textOut(text::tiptapToText(d));
}

// Page operations as the glue calls them: pages and blocks as JSON text,
// answers the whole page again as JSON text.
#include "export_helpers.hpp"
#include "pages/html.hpp"
#include "pages/page.hpp"
#include "pages/yjs.hpp"

using namespace fg::render;
using namespace fg::render::exports;

namespace {

// A place or count from the page: whole and in range, else none.
std::optional<int64_t> whole(double n) {
  // The range test comes first: NaN fails it, and the cast has no defined result for a double that
  // does not fit int64_t. Casting there and back drops a fraction, so 2.5 comes back as 2.0,
  // differs and gives none.
  if (!(n >= -1e9 && n <= 1e9) || n != double(int64_t(n))) return std::nullopt;
  return int64_t(n);
}

}  // namespace

FG_EXPORT("pageCompose") Ref pageCompose(IN(page), IN(blocks), IN(theme), IN(options)) {
  // Each JSON_ARG returns from the function on a parse error, so the first bad argument in this
  // order is the one reported.
  JSON_ARG(p, page, "page");
  JSON_ARG(b, blocks, "blocks");
  JSON_ARG(t, theme, "theme");
  JSON_ARG(o, options, "options");
  return jsonTextOut(pages::compose(p, b, t, o));
}

FG_EXPORT("pageAddBlock") Ref pageAddBlock(IN(page), IN(block), double index) {
  JSON_ARG(p, page, "page");
  JSON_ARG(b, block, "block");
  // A fractional or out-of-range index becomes none, which addBlock treats as an append.
  return jsonTextOut(pages::addBlock(p, b, whole(index)));
}

FG_EXPORT("pageUpdateBlock") Ref pageUpdateBlock(IN(page), IN(id), IN(patch)) {
  JSON_ARG(p, page, "page");
  JSON_ARG(x, patch, "patch");
  return jsonTextOut(pages::updateBlock(p, ARG(id).text(), x));
}

FG_EXPORT("pageRemoveBlock") Ref pageRemoveBlock(IN(page), IN(id)) {
  JSON_ARG(p, page, "page");
  return jsonTextOut(pages::removeBlock(p, ARG(id).text()));
}

FG_EXPORT("pageMoveBlock") Ref pageMoveBlock(IN(page), IN(id), double by) {
  JSON_ARG(p, page, "page");
  // A distance that is not whole counts as 0: the block stays where it is, but an unknown id still
  // fails.
  return jsonTextOut(pages::moveBlock(p, ARG(id).text(), whole(by).value_or(0)));
}

FG_EXPORT("pageLinkInventory") Ref pageLinkInventory(IN(page), IN(query), double limit) {
  JSON_ARG(p, page, "page");
  // The 50 stands in only for an unusable number; 0 or a negative one passes through and lifts the
  // limit.
  return jsonTextOut(pages::linkInventory(p, ARG(query).text(), whole(limit).value_or(50)));
}

FG_EXPORT("pageSetTheme") Ref pageSetTheme(IN(page), IN(theme)) {
  JSON_ARG(p, page, "page");
  JSON_ARG(t, theme, "theme");
  return jsonTextOut(pages::setTheme(p, t));
}

FG_EXPORT("pageThemeDefinition") Ref pageThemeDefinition(IN(page)) {
  JSON_ARG(p, page, "page");
  return jsonTextOut(pages::themeDefinition(p));
}

FG_EXPORT("pageProject") Ref pageProject(IN(page)) {
  JSON_ARG(p, page, "page");
  return jsonTextOut(pages::project(p));
}

FG_EXPORT("pageMigrateToYjs") Ref pageMigrateToYjs(IN(page)) {
  JSON_ARG(p, page, "page");
  auto bytes = pages::migrateToYjs(p);
  // Success answers with bytes, not JSON text, so jsonTextOut does not fit and the error is passed
  // on by hand.
  if (!bytes.ok()) return fg::wasm::errorRef(bytes.error());
  return fg::wasm::bytesRef(bytes.value());
}

FG_EXPORT("pageValidate") Ref pageValidate(IN(page)) {
  JSON_ARG(p, page, "page");
  // Valid input comes back normalised: ids filled in, defaults merged and a closing paragraph
  // added where needed.
  return jsonTextOut(pages::readPage(p));
}

FG_EXPORT("pageDefaultBlock") Ref pageDefaultBlock(IN(kind)) { return jsonTextOut(pages::defaultBlock(ARG(kind).text())); }

FG_EXPORT("pageToHtml") Ref pageToHtml(IN(page), IN(base)) {
  JSON_ARG(p, page, "page");
  return textOut(pages::toHtml(p, ARG(base).text()));
}

FG_EXPORT("pageToText") Ref pageToText(IN(page)) {
  JSON_ARG(p, page, "page");
  return textOut(pages::toText(p));
}

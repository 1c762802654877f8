/*
 * Trims the menu WebKit has already built instead of making a new one. keep_editing() walks it
 * once, asks kept() about each item, removes the refused ones and then cuts separators from the
 * end. Its answer is false when the menu ends up empty.
 */
#include "context_menu.hpp"

#include <vector>

namespace ferngrove::shell::context_menu {
namespace {

bool editing_action(WebKitContextMenuAction a) {
  switch (a) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return true;
    default:
      return false;
  }
}

// Separators pass here whatever the mode; whether one is surplus depends on its neighbours, which
// only keep_editing() sees.
bool kept(WebKitContextMenuItem* item, bool editable, bool selection) {
  if (webkit_context_menu_item_is_separator(item)) return true;
  WebKitContextMenuAction a = webkit_context_menu_item_get_stock_action(item);
  if (editable) return editing_action(a);
  return selection && a == WEBKIT_CONTEXT_MENU_ACTION_COPY;
}

}  // namespace

bool keep_editing(WebKitContextMenu* menu, bool editable, bool selection) {
  // Removal waits until the walk is over: taking an item out changes the very list that `l` steps
  // through.
  std::vector<WebKitContextMenuItem*> drop;
  bool last_separator = true;  // none at the top
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    bool separator = webkit_context_menu_item_is_separator(item);
    if (!kept(item, editable, selection) || (separator && last_separator)) {
      drop.push_back(item);
      continue;
    }
    // Only kept items get here, so separators count as adjacent once what stood between them is
    // dropped: Copy, separator, Reload, separator leaves Copy, separator, and the loop below takes
    // the last one.
    last_separator = separator;
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // Nor one at the bottom.
  while (GList* l = g_list_last(webkit_context_menu_get_items(menu))) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!webkit_context_menu_item_is_separator(item)) break;
    webkit_context_menu_remove(menu, item);
  }
  return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace ferngrove::shell::context_menu

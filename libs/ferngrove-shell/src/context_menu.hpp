// The right-click menu of a window: WebKit's page menu (Back, Forward,
// Reload, Inspect, open in a new window…) is a browser's, with no place in
// the application; a text field keeps the edit menu every desktop program
// has, and selected text its Copy. The page shows menus of its own where it
// has them (a contextmenu event it handles never reaches the shell).
#pragma once

#include <webkit2/webkit2.h>

namespace ferngrove::shell::context_menu {

// Takes out of `menu` everything but editing (Cut, Copy, Paste, Delete,
// Select All, spelling, emoji) in an editable field, or Copy on a selection
// elsewhere, and the separators left at an end or twice in a row. Answers
// whether anything is left to show.
bool keep_editing(WebKitContextMenu* menu, bool editable, bool selection);

}  // namespace ferngrove::shell::context_menu

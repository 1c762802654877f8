// Which addresses a window of the application may show, and where a link
// that leaves it may go. Pure functions.
#pragma once

#include <string_view>

namespace ferngrove::shell {

// Documents of the application's own origin: the only ones that get the
// bridge and whose calls are taken.
bool is_app_uri(std::string_view uri);

// A blob of an application document ("blob:fgapp://localhost/…"): what an
// export link points at.
bool is_app_blob_uri(std::string_view uri);

// Where a link away from the application may go: the desktop's handler
// for the web and mail, nothing else.
bool leaves_for_desktop(std::string_view uri);

}  // namespace ferngrove::shell

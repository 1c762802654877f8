/*
 * Copies text out of GLib errors and URIs into std::string, freeing the error or temporary text.
 */
#include "ferngrove/glib/ownership.hpp"

namespace ferngrove::glib {

std::string take_message(GError* e) {
  Error owned(e);
  return e && e->message ? std::string(e->message) : std::string("unknown error");
}

std::string uri_text(GUri* uri) {
  Text t(g_uri_to_string(uri));
  return t ? std::string(t.get()) : std::string();
}

}  // namespace ferngrove::glib

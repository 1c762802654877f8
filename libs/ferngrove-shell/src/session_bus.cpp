#include "session_bus.hpp"

#include <gio/gio.h>

namespace ferngrove::shell::session_bus {

std::string share_address() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) return {};
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Without one, every later lookup fails as this one did, as before.
  g_clear_error(&error);
  std::string shared;
  if (address && *address && g_setenv("DBUS_SESSION_BUS_ADDRESS", address, FALSE)) shared = address;
  g_free(address);
  return shared;
}

}  // namespace ferngrove::shell::session_bus

#include "session_bus.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

namespace ferngrove::shell::session_bus {

namespace {

// The machine's id as D-Bus reads it, first of the two places it keeps it.
std::string machine_id() {
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in >> id && !id.empty()) return id;
  }
  return {};
}

}  // namespace

std::string address_on_display(const char* display_name) {
  const std::string id = machine_id();
  const passwd* user = getpwuid(getuid());
  if (id.empty() || !user || !user->pw_name) return {};
  Display* display = XOpenDisplay(display_name);
  if (!display) return {};
  std::string address;
  const std::string selection = std::string("_DBUS_SESSION_BUS_SELECTION_") + user->pw_name + "_" + id;
  Atom selection_atom = XInternAtom(display, selection.c_str(), True);
  Atom address_atom = XInternAtom(display, "_DBUS_SESSION_BUS_ADDRESS", True);
  Window owner = selection_atom != None ? XGetSelectionOwner(display, selection_atom) : None;
  if (owner != None && address_atom != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, owner, address_atom, 0, 1024, False, XA_STRING, &type, &format, &items, &after,
                           &data) == Success &&
        type == XA_STRING && format == 8 && data && after == 0)
      address.assign(reinterpret_cast<const char*>(data), items);
    if (data) XFree(data);
  }
  XCloseDisplay(display);
  return address;
}

std::string share_address() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) return {};
  std::string address;
  // The bus dbus-launch made for this display: its address read where
  // dbus-launch keeps it (what `dbus-launch --autolaunch` would answer,
  // without starting it), else GIO's own lookup, which autolaunches one
  // when it must.
  if (g_getenv("DISPLAY")) address = address_on_display(nullptr);
  if (address.empty()) {
    GError* error = nullptr;
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Without one, every later lookup fails as this one did, as before.
    g_clear_error(&error);
    if (found) address = found;
    g_free(found);
  }
  if (address.empty() || !g_dbus_is_supported_address(address.c_str(), nullptr)) return {};
  if (!g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), FALSE)) return {};
  return address;
}

}  // namespace ferngrove::shell::session_bus

// The session bus's address, found once for the whole process tree.
//
// A session without DBUS_SESSION_BUS_ADDRESS in its environment (an X
// session started without a bus in it, Xvfb) leaves GIO to find the bus by
// running `dbus-launch --autolaunch`, and it does so again on each lookup
// that finds no connection open: during start-up GTK, WebKit and
// JavaScriptCore each look it up on the event loop, and each web and network
// process does the same, every time a process start (a fork of this large
// process among them) before the first page can go on.
#pragma once

#include <string>

namespace ferngrove::shell::session_bus {

// When the environment names no session bus, finds it once and puts its
// address into the environment: the bus dbus-launch already runs for the X
// display, read off the display, else GIO's own lookup (which autolaunches
// one when it must). There GIO and every process started from here find it.
// Changes nothing when the environment names one or none can be had; the
// answer says which address was put in, empty when none. Call it while no
// other thread can read the environment.
std::string share_address();

// The address of the session bus that `dbus-launch --autolaunch` started for
// the X display (nullptr: $DISPLAY), as it left it on the display for later
// starts to find; empty when it started none there.
std::string address_on_display(const char* display);

}  // namespace ferngrove::shell::session_bus

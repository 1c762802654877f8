// The session bus's address handed on in the environment, found once.
#include "session_bus.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A listening socket at path, as a user bus is.
int listen_at(const fs::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  return fd;
}

// One process, the cases in turn: GLib reads XDG_RUNTIME_DIR once.
TEST(SessionBus, TheAddressIsFoundOnceAndHandedOnInTheEnvironment) {
  char tmpl[] = "/tmp/fg-session-bus-XXXXXX";
  const fs::path runtime = mkdtemp(tmpl);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // Nothing to autolaunch with: no display to find a bus by.
  unsetenv("DISPLAY");

  // A session that names its bus keeps it.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
  EXPECT_EQ(ferngrove::shell::session_bus::share_address(), "");
  EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");

  // None named and none to be found: the environment stays as it was.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(ferngrove::shell::session_bus::share_address(), "");
  EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), std::nullopt);

  // None named, the user's bus found: named for whatever starts later.
  int fd = listen_at(runtime / "bus");
  const std::string found = ferngrove::shell::session_bus::share_address();
  EXPECT_EQ(found, "unix:path=" + (runtime / "bus").string());
  EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), found);

  close(fd);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  fs::remove_all(runtime);
}

}  // namespace

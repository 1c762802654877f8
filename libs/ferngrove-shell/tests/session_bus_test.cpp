// The session bus's address handed on in the environment, found once.
#include "session_bus.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

// After gtest: Xlib's macros (None, Bool) would rename gtest's own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

// A private X server, as ":N", or empty where none can be started. Without
// -noreset the server starts over each time its last client leaves (the
// code under test opens and closes the display), and drops a connection
// that arrives meanwhile. And it writes its display number to -displayfd
// more than once: a write to a pipe already closed ends the server, so the
// pipe stays open as long as the server runs.
struct Xserver {
  pid_t pid = -1;
  int number_fd = -1;
  std::string display;
  Xserver() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "64x64x24",
             nullptr);
      _exit(127);
    }
    close(fds[1]);
    number_fd = fds[0];
    char buf[16] = {};
    ssize_t n = read(number_fd, buf, sizeof buf - 1);
    if (n > 0) display = ":" + std::string(buf, static_cast<size_t>(n - (buf[n - 1] == '\n')));
  }
  ~Xserver() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (number_fd >= 0) close(number_fd);
  }
};

std::string machine_id() {
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in >> id) return id;
  }
  return {};
}

// The bus dbus-launch started for a display is found where dbus-launch
// leaves it for later starts (its window owns the user's selection and holds
// the address), without running dbus-launch: PATH holds none here.
TEST(SessionBus, TheBusOfTheDisplayIsReadFromTheDisplay) {
  Xserver x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  const std::string id = machine_id();
  ASSERT_FALSE(id.empty());
  const std::optional<std::string> path = env("PATH"), display = env("DISPLAY");
  setenv("PATH", "/nonexistent", 1);
  setenv("DISPLAY", x.display.c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  // No bus on the display yet, and none can be autolaunched without
  // dbus-launch: nothing is named.
  EXPECT_EQ(ferngrove::shell::session_bus::share_address(), "");
  EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), std::nullopt);

  Display* d = XOpenDisplay(x.display.c_str());
  ASSERT_NE(d, nullptr);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const std::string bus = "unix:path=/tmp/fg-test-bus,guid=0123456789abcdef0123456789abcdef";
  XChangeProperty(d, w, XInternAtom(d, "_DBUS_SESSION_BUS_ADDRESS", False), XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bus.data()), static_cast<int>(bus.size()));
  const std::string selection = std::string("_DBUS_SESSION_BUS_SELECTION_") + getpwuid(getuid())->pw_name + "_" + id;
  XSetSelectionOwner(d, XInternAtom(d, selection.c_str(), False), w, CurrentTime);
  XSync(d, False);

  EXPECT_EQ(ferngrove::shell::session_bus::address_on_display(x.display.c_str()), bus);
  EXPECT_EQ(ferngrove::shell::session_bus::share_address(), bus);
  EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), bus);

  XCloseDisplay(d);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (path) setenv("PATH", path->c_str(), 1);
  if (display) setenv("DISPLAY", display->c_str(), 1); else unsetenv("DISPLAY");
}

}  // namespace

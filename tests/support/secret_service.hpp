// A private session bus and a real keyring daemon on it, for tests of the
// Secret Service store.
//
// The bus starts nothing by itself (no service folders), so "no keyring on
// the bus" is simply the bus before Keyring::start or after Keyring::stop.
// The keyring keeps its data in a private folder, unlocked with a test
// password given on standard input, and survives a stop and start.
#pragma once

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "child.hpp"

namespace fg_test {

namespace fs = std::filesystem;

// dbus-daemon on a private socket, stopped by its pid.
class PrivateBus {
 public:
  // Whether the bus starts the services a desktop session's bus starts on
  // demand (the accessibility bus, dconf, ...) from the standard folders.
  enum class Activation { None, Desktop };

  explicit PrivateBus(Activation activation = Activation::None) : dir_(make_temp_dir("fg-bus")) {
    std::ofstream(dir_ / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (dir_ / "socket").string() << "</listen>\n"
                                     << (activation == Activation::Desktop ? "  <standard_session_servicedirs/>\n" : "")
                                     << R"(
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    address_ = "unix:path=" + (dir_ / "socket").string();
    std::string conf = "--config-file=" + (dir_ / "bus.conf").string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"), conf.data(), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start dbus-daemon");
    for (int i = 0; i < 200 && !fs::exists(dir_ / "socket"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(dir_ / "socket")) throw std::runtime_error("dbus-daemon did not listen");
  }
  ~PrivateBus() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& address() const { return address_; }
  pid_t pid() const { return pid_; }

  // Whether a name has an owner on the bus.
  bool has_owner(const char* name) const {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!c) return false;
    g_autoptr(GVariant) r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "NameHasOwner",
                                                        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    gboolean owned = FALSE;
    if (r) g_variant_get(r, "(b)", &owned);
    return owned;
  }

 private:
  fs::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// gnome-keyring-daemon with only its Secret Service part, on a private bus.
class Keyring {
 public:
  static constexpr const char* kPassword = "fg-test-keyring";

  explicit Keyring(const PrivateBus& bus) : bus_(bus), dir_(make_temp_dir("fg-keyring")) {
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
  }
  ~Keyring() {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The environment a child needs to reach this keyring (and nothing of the
  // caller's own desktop).
  std::map<std::string, std::string> env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()}};
  }

  void start() {
    if (pid_ > 0) return;
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    auto vars = environment_with(env());
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                    const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
    int rc = posix_spawnp(&pid_, "gnome-keyring-daemon", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    if (rc != 0) throw std::runtime_error("cannot start gnome-keyring-daemon");
    std::string pw = kPassword;
    if (write(in[1], pw.data(), pw.size()) != static_cast<ssize_t>(pw.size())) throw std::runtime_error("write");
    close(in[1]);
    for (int i = 0; i < 500 && !bus_.has_owner("org.freedesktop.secrets"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!bus_.has_owner("org.freedesktop.secrets"))
      throw std::runtime_error("the keyring did not come up: " + slurp(dir_ / "daemon.log"));
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (int i = 0; i < 200 && bus_.has_owner("org.freedesktop.secrets"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // secret-tool against this keyring.
  ChildOutcome secret_tool(const std::vector<std::string>& args, const std::string& input = {}) const {
    std::vector<std::string> argv = {"secret-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(argv, environment_with(env()), dir_, input);
  }

  // Locks every collection, as a screen lock would.
  void lock_all() const {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) c = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!c) throw std::runtime_error(error->message);
    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&paths, "o", "/org/freedesktop/secrets/collection/login");
    g_autoptr(GVariant) r = g_dbus_connection_call_sync(
        c, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(ao)", &paths), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!r) throw std::runtime_error(error->message);
  }

  const fs::path& dir() const { return dir_; }

 private:
  const PrivateBus& bus_;
  fs::path dir_;
  pid_t pid_ = -1;
};

}  // namespace fg_test

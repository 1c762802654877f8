// Real GTK windows and WebKit pages for tests under Xvfb: private per-user
// folders, the test's own pages on the app scheme, the application's
// plug-ins and states, a run that ends when the page reports (or after a
// time limit), and a window manager so that windows can take focus.
// Header-only; each test binary includes it once.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ferngrove/context/access_rules.hpp"
#include "ferngrove/shell/api_scripts.hpp"
#include "ferngrove/shell/app.hpp"
#include "ferngrove/shell/testing.hpp"
#include "app_context.hpp"
#include "lib.hpp"

namespace page_harness {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;

// Data and cache folders of the application under a fresh temporary folder.
class TempHome {
 public:
  explicit TempHome(std::string prefix = "fg-page-test") {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    dir_ = mkdtemp(tmpl.data());
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  // The window's web and network processes can still be writing their
  // caches here for a moment after its run ends (a loaded machine made
  // remove_all meet a folder filled again and throw, which a destructor
  // turns into an abort): try again for a while, and never throw.
  ~TempHome() {
    for (int i = 0; i < 50; ++i) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

inline shell::ServedAsset html(std::string_view text) {
  shell::ServedAsset a;
  a.mime_type = "text/html";
  a.body.assign(text.begin(), text.end());
  return a;
}

// The test's pages by path ("/index.html"), served only by this resolver.
inline shell::AssetResolver pages(std::map<std::string, std::string> files) {
  return [files = std::move(files)](std::string_view path) -> ferngrove::support::Result<shell::ServedAsset> {
    auto it = files.find(std::string(path));
    if (it == files.end()) return ferngrove::support::err("asset not found: " + std::string(path));
    return html(it->second);
  };
}

// A member of a report object, or null when it is missing.
inline const Json& at(const Json& v, std::string_view key) {
  static const Json null;
  const Json* p = v.find(key);
  return p ? *p : null;
}

// The pending time limit of the current run, if any.
inline guint& armed_timeout() {
  static guint id = 0;
  return id;
}

// Ends the time limit of the run that just ended. Its source lives in the
// default context, which the next run of the same binary iterates again:
// left armed, it would fire there on the ended run's (dead) handle.
inline void disarm_timeout() {
  guint& id = armed_timeout();
  if (id != 0 && g_main_context_find_source_by_id(nullptr, id) != nullptr) g_source_remove(id);
  id = 0;
}

// Ends a run that hangs: the page never reported. Call disarm_timeout()
// once the run has returned.
inline void arm_timeout(shell::AppHandle& app, unsigned seconds) {
  disarm_timeout();
  armed_timeout() = g_timeout_add_seconds(
      seconds,
      [](gpointer p) -> gboolean {
        armed_timeout() = 0;
        static_cast<shell::AppHandle*>(p)->exit();
        return G_SOURCE_REMOVE;
      },
      &app);
}

// A builder with the application's six plug-ins and five states, whose
// window events reach the application's handler after destroyed labels are
// recorded.
inline void add_application(shell::Builder& b, std::mutex& mu, std::vector<std::string>& destroyed) {
  ferngrove_lib::register_plugins(b);
  ferngrove_lib::manage_states(b);
  b.on_window_event([&mu, &destroyed](shell::AppHandle& app, const std::string& label, const shell::WindowEvent& e) {
    if (e.kind == shell::WindowEvent::Kind::Destroyed) {
      std::lock_guard lock(mu);
      destroyed.push_back(label);
    }
    ferngrove_lib::on_window_event(app, label, e);
  });
}

// The run configuration of a test: one window `main` at index.html, the
// given pages and the global API scripts.
inline shell::RunConfig page_config(std::string identifier, shell::AssetResolver assets, double width = 800,
                                    double height = 600) {
  shell::RunConfig c;
  c.identifier = std::move(identifier);
  shell::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "ferngrove";
  w.width = width;
  w.height = height;
  c.windows.push_back(w);
  c.assets = std::move(assets);
  for (auto s : shell::global_api_scripts()) c.page_scripts.push_back(s);
  return c;
}

// The build's access rules, as the product applies them; the test's own
// commands ("test_" and a name) pass besides.
inline shell::AccessCheck build_access_rules() {
  auto check = ferngrove_lib::access_check(
      std::make_shared<const ferngrove::context::AccessAuthority>(ferngrove::context::resolve_access_authority(ferngrove_lib::page_commands())));
  return [check](std::string_view command, std::string_view window,
                 std::string_view webview) -> ferngrove::support::Result<shell::AccessGrant> {
    if (command.substr(0, 5) == "test_") return shell::AccessGrant{};
    return check(command, window, webview);
  };
}

// A run of the application's own start-up under a time limit.
inline auto application_setup(unsigned seconds) {
  return [seconds](shell::AppHandle& app) {
    arm_timeout(app, seconds);
    return ferngrove_lib::setup(app);
  };
}

// One window on the test's page (at "/" and "/index.html"), with the
// build's access rules for plug-in commands.
inline shell::RunConfig application_config(std::string identifier, const std::string& page) {
  shell::RunConfig c = page_config(std::move(identifier), pages({{"/index.html", page}, {"/", page}}));
  c.access = build_access_rules();
  return c;
}

// Closes a window as its close button would; answers whether it existed.
inline bool close_window(shell::AppHandle& app, const std::string& label) {
  WebKitWebView* view = shell::testing::web_view(app, label);
  if (view) gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  return view != nullptr;
}

// Focus follows the window manager; without one no window ever gains it.
// prepare() runs first, for folders that must be fixed before GLib first
// reads them.
class WindowManager : public ::testing::Environment {
 public:
  void SetUp() override {
    prepare();
    GError* error = nullptr;
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid_,
                       &error)) {
      std::cerr << "openbox: " << error->message << "\n";
      g_error_free(error);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    cleanup();
  }

 protected:
  virtual void prepare() {}
  virtual void cleanup() {}

 private:
  GPid pid_ = 0;
};

}  // namespace page_harness

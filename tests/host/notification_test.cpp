// The notification plug-in against a mock org.freedesktop.Notifications on
// a private session bus (the test runs under dbus-run-session).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "harness.hpp"
#include "ferngrove/shell/plugins.hpp"

namespace {

using namespace host_test;

constexpr const char* kIntrospection = R"XML(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
</interface></node>)XML";

// The mock service: owns the name on its own thread and main context and
// records every Notify as "app|summary|body".
class MockNotifications {
 public:
  MockNotifications() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      ctx_ = g_main_context_new();
      g_main_context_push_thread_default(ctx_);
      loop_ = g_main_loop_new(ctx_, FALSE);
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
             GDBusMethodInvocation* inv, gpointer self) {
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                          nullptr);
            auto* me = static_cast<MockNotifications*>(self);
            std::lock_guard lock(me->mu_);
            me->calls_.push_back(std::string(app) + "|" + summary + "|" + body);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", static_cast<guint32>(me->calls_.size())));
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_bus_own_name_on_connection(
          bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer p) { static_cast<std::promise<void>*>(p)->set_value(); },
          nullptr, &ready, nullptr);
      g_main_loop_run(loop_);
      g_dbus_node_info_unref(info);
      g_object_unref(bus);
    });
    ready.get_future().wait();
  }
  ~MockNotifications() {
    g_main_context_invoke(ctx_, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop_);
    thread_.join();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

Harness::Answer plugin_call(Harness& h, std::string_view command, std::string_view args) {
  auto plugin = shell::notification_plugin();
  auto v = json::parse(args);
  shell::InvokeRequest req{"plugin:notification|" + std::string(command), shell::InvokeBody{std::move(v).value()}, {},
                           "main", "main"};
  std::promise<shell::Outcome> done;
  auto r = std::make_shared<shell::Resolver>(req.command, [&done](shell::Outcome o) { done.set_value(std::move(o)); });
  if (!plugin.commands(*h.host, command, req, r)) return {false, Json("no such command")};
  r.reset();
  auto o = done.get_future().get();
  return {o.ok, o.value};
}

TEST(Notifications, ReachTheDesktopServiceOverTheSessionBus) {
  MockNotifications mock;
  Harness h;
  EXPECT_EQ(plugin_call(h, "is_permission_granted", "{}").text(), "true");
  EXPECT_EQ(plugin_call(h, "request_permission", "{}").text(), "granted");
  auto a = plugin_call(h, "notify", R"({"options":{"title":"Build done","body":"3 files \u00e9"}})");
  EXPECT_TRUE(a.ok) << a.text();
  EXPECT_EQ(a.text(), "1");
  EXPECT_EQ(plugin_call(h, "notify", R"({"options":{"title":"second"}})").text(), "2");
  EXPECT_EQ(mock.calls(), (std::vector<std::string>{"ferngrove|Build done|3 files \u00e9", "ferngrove|second|"}));
  EXPECT_EQ(plugin_call(h, "unknown_thing", "{}").text(), "no such command");
}

}  // namespace

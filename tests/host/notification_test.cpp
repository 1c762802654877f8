// The notification plug-in against a mock org.freedesktop.Notifications on
// a private session bus (the test runs under dbus-run-session).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "harness.hpp"
#include "ferngrove/shell/plugins.hpp"
#include "../support/loop_thread.hpp"

namespace {

using namespace host_test;

// GDBus checks incoming calls against this description, so a Notify whose arguments are not these
// eight types gets an error and never reaches the handler below.
constexpr const char* kIntrospection = R"XML(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)XML";

// The mock service: owns the name on its own thread and main context and
// records every Notify as "app|summary|body" (then "|" and the actions when
// there are any) and every CloseNotification as "close N", which it answers
// with NotificationClosed as a desktop does.
class MockNotifications {
 public:
  // Returns only once the bus has granted the name, so a test can call the plug-in straight away.
  // `ready` lives on this stack frame and the thread holds a reference to it; the wait at the end
  // keeps it alive until the callback has used it. The same wait makes `ctx_`, `loop_` and `bus_`,
  // which the thread sets, visible to the other methods.
  MockNotifications() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      ctx_ = g_main_context_new();
      // Must come before the object is registered and the name requested: GDBus delivers their
      // callbacks to the context that is the thread's default at that moment.
      g_main_context_push_thread_default(ctx_);
      loop_ = g_main_loop_new(ctx_, FALSE);
      // A connection of its own, not the process's shared one that the
      // plug-in uses: closing it releases the name for the next test.
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      // With an address instead of a bus type, the message-bus flag is what makes GDBus register
      // with the bus and get a unique name, without which no well-known name could be owned.
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      // The handler captures nothing, so that it converts to a C function pointer. The instance
      // comes in through `self`, which is the `this` given at registration.
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer self) {
            auto* me = static_cast<MockNotifications*>(self);
            if (g_strcmp0(method, "CloseNotification") == 0) {
              guint32 id = 0;
              g_variant_get(params, "(u)", &id);
              {
                // Recorded before the reply goes out, so a caller that has its answer also finds
                // the call in `calls()`. The lock ends before the reply and the signal are sent.
                std::lock_guard lock(me->mu_);
                me->calls_.push_back("close " + std::to_string(id));
              }
              g_dbus_method_invocation_return_value(inv, nullptr);
              g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                            "org.freedesktop.Notifications", "NotificationClosed",
                                            g_variant_new("(uu)", id, 3u), nullptr);
              return;
            }
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            GVariant* actions = nullptr;
            // The "&s" strings are borrowed from `params` and must not be freed, while "@as" hands
            // over a reference that is released below. The null pointers skip the hints and the
            // timeout.
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, nullptr,
                          nullptr);
            std::string call = std::string(app) + "|" + summary + "|" + body;
            gsize n = 0;
            // Only the array is newly allocated; its strings still belong to `actions`. That is
            // why the array is freed with plain `g_free`, and `actions` is released only after the
            // strings are copied.
            const gchar** keys = g_variant_get_strv(actions, &n);
            // The actions "reply", "Reply", "read", "Mark read" add "|reply,Reply,read,Mark read";
            // an empty list adds nothing, not even the bar.
            for (gsize i = 0; i < n; ++i) call += (i == 0 ? "|" : ",") + std::string(keys[i]);
            g_free(keys);
            g_variant_unref(actions);
            std::lock_guard lock(me->mu_);
            me->calls_.push_back(call);
            // Counts up before answering, so the ids of each mock start at 1, which the tests rely
            // on.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", ++me->next_id_));
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // This only asks for the name. The callback that fulfils the promise runs once the loop
      // below is turning, and by then `bus_` is set for `emit()`.
      g_bus_own_name_on_connection(
          bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer p) { static_cast<std::promise<void>*>(p)->set_value(); },
          nullptr, &ready, nullptr);
      bus_ = bus;
      g_main_loop_run(loop_);
      // Reached when the destructor stops the loop. The clean-up runs on the thread that made
      // these objects, and the context is popped by the same thread that pushed it.
      g_dbus_node_info_unref(info);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      g_main_context_pop_thread_default(ctx_);
    });
    ready.get_future().wait();
  }
  ~MockNotifications() {
    // Runs the quit on the loop's own thread. The join then waits until the connection is closed,
    // and only after that can the loop and context be released, since the thread uses them to its
    // end.
    g_main_context_invoke(ctx_, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  // Returns a copy, so a test can inspect the list while the service thread goes on adding to it.
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // As the desktop reports a user's doing: "NotificationClosed" (id,
  // reason) or "ActionInvoked" (id, action key).
  void emit(const char* signal, GVariant* params) {
    // A null destination broadcasts the signal to every subscriber. Emitting takes over the
    // floating `params`, so callers pass a fresh `g_variant_new` and release nothing.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  signal, params, nullptr);
    // Ensures the signal has left this process, not that the plug-in has handled it; tests
    // therefore wait with `eventually`.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  // Started in the constructor's body, not in an initialiser, so the members declared after it are
  // ready before the thread touches them.
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  // Guards `calls_` and `next_id_`, which the service thread changes while tests read the calls.
  std::mutex mu_;
  std::vector<std::string> calls_;
  guint32 next_id_ = 0;
};

// Waits (up to 5 s) for what a signal changes.
template <class F>
bool eventually(F&& done) {
  // The condition is tried before the first wait, so a change that has already happened costs no
  // delay.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One plug-in instance (it keeps the record of what it sent) called from a
// window.
Harness::Answer plugin_call(Harness& h, shell::Plugin& plugin, std::string_view command, std::string_view args,
                            std::string window = "main") {
  return command_call::call_plugin(*h.host, plugin, command, args, std::move(window));
}

TEST(Notifications, ReachTheDesktopServiceOverTheSessionBus) {
  MockNotifications mock;
  Harness h;
  auto plugin = shell::notification_plugin();
  EXPECT_EQ(plugin_call(h, plugin, "is_permission_granted", "{}").text(), "true");
  EXPECT_EQ(plugin_call(h, plugin, "request_permission", "{}").text(), "granted");
  auto a = plugin_call(h, plugin, "notify", R"({"options":{"title":"Build done","body":"3 files \u00e9"}})");
  EXPECT_TRUE(a.ok) << a.text();
  EXPECT_EQ(a.text(), "1");
  EXPECT_EQ(plugin_call(h, plugin, "notify", R"({"options":{"title":"second"}})").text(), "2");
  EXPECT_EQ(mock.calls(), (std::vector<std::string>{"ferngrove|Build done|3 files \u00e9", "ferngrove|second|"}));
  EXPECT_FALSE(plugin_call(h, plugin, "unknown_thing", "{}").known);
}

// The record of shown notifications: removed by the page (only ours reach
// the desktop's CloseNotification) or when the desktop reports them closed.
TEST(Notifications, ActiveOnesAreListedAndRemoved) {
  MockNotifications mock;
  // Present in the two tests that emit desktop signals, and absent from the two that only make
  // calls.
  LoopThread loop;
  Harness h;
  auto plugin = shell::notification_plugin();
  auto ids = plugin_call(h, plugin, "batch",
                         R"({"notifications":[{"title":"a","body":"x","group":"g"},{"title":"b"},{"title":"c"}]})");
  ASSERT_TRUE(ids.ok) << ids.text();
  EXPECT_EQ(ids.text(), "[1,2,3]");
  EXPECT_EQ(plugin_call(h, plugin, "get_active", "{}").text(),
            R"([{"id":1,"title":"a","body":"x","group":"g"},{"id":2,"title":"b"},{"id":3,"title":"c"}])");
  // 99 is not ours: it stays untouched on the desktop.
  EXPECT_TRUE(plugin_call(h, plugin, "remove_active", R"({"notifications":[{"id":1},99]})").ok);
  // The list mixed an object with an id and a bare number, and the foreign 99 caused no error.
  EXPECT_EQ(plugin_call(h, plugin, "get_active", "{}").text(), R"([{"id":2,"title":"b"},{"id":3,"title":"c"}])");
  // The user dismissed 2 on the desktop.
  mock.emit("NotificationClosed", g_variant_new("(uu)", 2u, 2u));
  EXPECT_TRUE(eventually([&] { return plugin_call(h, plugin, "get_active", "{}").text() == R"([{"id":3,"title":"c"}])"; }));
  EXPECT_TRUE(plugin_call(h, plugin, "remove_active", "{}").ok);  // all of ours
  EXPECT_EQ(plugin_call(h, plugin, "get_active", "{}").text(), "[]");
  auto calls = mock.calls();
  // Skips the three Notify calls of the batch. There is no "close 2", because the desktop had
  // already reported it closed, and no "close 99".
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()), (std::vector<std::string>{"close 1", "close 3"}));
  EXPECT_EQ(plugin_call(h, plugin, "remove_active", R"({"notifications":"all"})").text(),
            "notification: `notifications` must be a list of notification ids");
}

TEST(Notifications, ActionButtonsReachTheListeningWindow) {
  MockNotifications mock;
  LoopThread loop;
  Harness h;
  auto plugin = shell::notification_plugin();
  // Refused before the desktop is reached: the same call further down, once the type is
  // registered, gets id 1 and is the only one the mock records.
  EXPECT_EQ(plugin_call(h, plugin, "notify", R"({"options":{"title":"m","actionTypeId":"msg"}})").text(),
            "notification: action type 'msg' is not registered");
  EXPECT_EQ(plugin_call(h, plugin, "register_action_types", R"({"types":[{"id":"msg","actions":[{"title":"x"}]}]})").text(),
            "notification: action types must be a list of {id, actions: [{id, title}]}");
  EXPECT_TRUE(plugin_call(h, plugin, "register_action_types",
                          R"({"types":[{"id":"msg","actions":[{"id":"reply","title":"Reply"},{"id":"read","title":"Mark read"}]}]})")
                  .ok);
  EXPECT_EQ(plugin_call(h, plugin, "register_listener", R"({"event":"notification"})").text(),
            "notification: the only event on Linux is `actionPerformed`");
  // The listener is "w-1" while "main" sends the notification, so the target checked below shows
  // that the event follows the listener and not the sender.
  EXPECT_TRUE(plugin_call(h, plugin, "register_listener", R"({"event":"actionPerformed"})", "w-1").ok);
  EXPECT_EQ(plugin_call(h, plugin, "notify", R"({"options":{"title":"m","actionTypeId":"msg"}})").text(), "1");
  EXPECT_EQ(mock.calls(), std::vector<std::string>{"ferngrove|m||reply,Reply,read,Mark read"});
  mock.emit("ActionInvoked", g_variant_new("(us)", 7u, "reply"));  // another program's
  mock.emit("ActionInvoked", g_variant_new("(us)", 1u, "read"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(h.mu);
    return !h.sent.empty();
  }));
  auto sent = h.take_sent();
  // The signal for id 7 was sent first on the same connection, and D-Bus keeps that order. Once
  // the event for id 1 is here, a single entry shows that 7 was ignored.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "w-1");
  EXPECT_EQ(sent[0].event, "notification://action-performed");
  EXPECT_EQ(sent[0].payload, R"({"id":1,"actionId":"read","actionTypeId":"msg"})");
}

// What the desktop has no counterpart for answers an error of ours; a bad
// notification in a batch stops the whole batch before anything is shown.
TEST(Notifications, WhatLinuxLacksIsRefused) {
  MockNotifications mock;
  Harness h;
  auto plugin = shell::notification_plugin();
  const std::string no_schedule = "notification: scheduled notifications are not supported on Linux";
  const std::string no_channels = "notification: notification channels are not supported on Linux";
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    std::string answer;
  } cases[] = {
      {"create_channel", R"({"id":"c","name":"C"})", false, no_channels},
      {"delete_channel", R"({"id":"c"})", false, no_channels},
      {"list_channels", "{}", false, no_channels},
      {"cancel", R"({"notifications":[1]})", false, no_schedule},
      {"notify", R"({"options":{"title":"t","schedule":{"at":"2030-01-01T00:00:00Z"}}})", false, no_schedule},
      {"batch", R"({"notifications":[{"title":"ok"},{"title":"later","schedule":{"at":"2030-01-01T00:00:00Z"}}]})",
       false, no_schedule},
      {"batch", R"({"notifications":[{"title":"ok"},"text"]})", false, "notification: a notification must be an object"},
      {"notify", R"({"options":{"title":5}})", false, "notification: `title` must be a string"},
      {"get_pending", "{}", true, "[]"},
      {"check_permissions", "{}", true, R"({"display":"granted"})"},
      {"permission_state", "{}", true, "granted"},
  };
  // `text()` gives the result or the error message, so `ok` is compared as well to tell the two
  // apart.
  for (const auto& c : cases) {
    auto a = plugin_call(h, plugin, c.command, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.text(), c.answer) << c.command << " " << c.args;
  }
  // Covers the batches too: their first entry was valid, yet it was not shown.
  EXPECT_TRUE(mock.calls().empty());
}

}  // namespace

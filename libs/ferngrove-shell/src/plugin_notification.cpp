// The notification plug-in: desktop notifications through the session
// bus's org.freedesktop.Notifications service. The desktop decides what is
// shown; there is no permission to ask for on Linux, so it is granted.
#include <gio/gio.h>

#include "ferngrove/shell/host.hpp"
#include "ferngrove/shell/plugins.hpp"

namespace ferngrove::shell {
namespace {

std::string text_member(const Json& obj, std::string_view key) {
  const Json* v = obj.is_object() ? obj.find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : std::string();
}

// Sends one notification and answers its id, on the blocking pool: the bus
// call waits for the service.
void notify(AppHandle& app, Json options, std::shared_ptr<Resolver> r) {
  app.blocking().submit([options = std::move(options), r] {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      r->reject(Json(std::string("notification: ") + error->message));
      g_error_free(error);
      return;
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    std::string title = text_member(options, "title"), body = text_member(options, "body");
    std::string icon = text_member(options, "icon");
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", "ferngrove", 0u, icon.c_str(), title.c_str(), body.c_str(), &actions, &hints,
                      -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
      r->reject(Json(std::string("notification: ") + error->message));
      g_error_free(error);
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    r->resolve(Json(static_cast<uint64_t>(id)));
  });
}

bool notification_commands(AppHandle& app, std::string_view command, InvokeRequest& request,
                           std::shared_ptr<Resolver> r) {
  const Json args = request.body.is_bytes() ? Json::object() : request.body.json();
  if (command == "notify" || command == "show") {
    const Json* options = args.find("options");
    notify(app, options ? *options : args, r);
  } else if (command == "is_permission_granted") {
    r->resolve(Json(true));
  } else if (command == "request_permission" || command == "permission_state") {
    r->resolve(Json("granted"));
  } else {
    return false;
  }
  return true;
}

}  // namespace

Plugin notification_plugin() { return {"notification", {}, notification_commands}; }

}  // namespace ferngrove::shell

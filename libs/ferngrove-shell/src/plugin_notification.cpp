// The notification plug-in: desktop notifications through the session
// bus's org.freedesktop.Notifications service. The desktop decides what is
// shown; there is no permission to ask for on Linux, so it is granted.
//
// The desktop keeps no list of a program's notifications, so the plug-in
// keeps its own record of those it sent, dropping each when the desktop
// says it closed (NotificationClosed) or when the page removes it
// (CloseNotification, only ever for ids of that record: the id space is the
// whole session's). Action buttons come from registered action types; a
// click (ActionInvoked) reaches the windows that registered a listener.
// What the desktop has no counterpart for (scheduling, channels) answers
// an error rather than pretending.
#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "ferngrove/shell/host.hpp"
#include "ferngrove/shell/plugins.hpp"

namespace ferngrove::shell {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::string_view kActionEvent = "notification://action-performed";
constexpr std::string_view kNoScheduling = "notification: scheduled notifications are not supported on Linux";
constexpr std::string_view kNoChannels = "notification: notification channels are not supported on Linux";

struct ActionType {
  std::vector<std::pair<std::string, std::string>> actions;  // id, title
};

// One notification as the page asked for it.
struct Options {
  std::string title, body, icon, group, action_type;
};

struct Sent {
  uint32_t id = 0;
  Options options;
};

support::Result<std::string> optional_text(const Json& obj, std::string_view key) {
  const Json* v = obj.find(key);
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return support::err("notification: `" + std::string(key) + "` must be a string");
  return v->as_string();
}

class Center : public std::enable_shared_from_this<Center> {
 public:
  ~Center() {
    if (!bus_) return;
    for (guint s : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, s);
    g_object_unref(bus_);
  }

  // The options of one notification; the action type must be registered.
  support::Result<Options> read_options(const Json& o) {
    if (!o.is_object()) return support::err("notification: a notification must be an object");
    const Json* schedule = o.find("schedule");
    if (schedule && !schedule->is_null()) return support::err(std::string(kNoScheduling));
    Options out;
    FG_TRY(out.title, optional_text(o, "title"));
    FG_TRY(out.body, optional_text(o, "body"));
    FG_TRY(out.icon, optional_text(o, "icon"));
    FG_TRY(out.group, optional_text(o, "group"));
    FG_TRY(out.action_type, optional_text(o, "actionTypeId"));
    if (!out.action_type.empty()) {
      std::lock_guard lock(mu_);
      if (!types_.count(out.action_type))
        return support::err("notification: action type '" + out.action_type + "' is not registered");
    }
    return out;
  }

  // Sends the notifications in order on the blocking pool (the bus call
  // waits for the service) and answers their ids: one id, or the list.
  void send(AppHandle& app, std::vector<Options> batch, bool as_list, ResolverPtr r) {
    {
      std::lock_guard lock(mu_);
      app_ = &app;
    }
    app.blocking().submit([self = shared_from_this(), batch = std::move(batch), as_list, r] {
      GError* error = nullptr;
      GDBusConnection* bus = self->connect(&error);
      if (!bus) return fail(r, error);
      Json ids = Json::array();
      for (const Options& o : batch) {
        GVariantBuilder actions, hints;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        for (const auto& [id, title] : self->actions_of(o.action_type)) {
          g_variant_builder_add(&actions, "s", id.c_str());
          g_variant_builder_add(&actions, "s", title.c_str());
        }
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kService, kPath, kInterface, "Notify",
            g_variant_new("(susssasa{sv}i)", "ferngrove", 0u, o.icon.c_str(), o.title.c_str(), o.body.c_str(),
                          &actions, &hints, -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (!reply) return fail(r, error);
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        {
          std::lock_guard lock(self->mu_);
          self->sent_.push_back({id, o});
        }
        ids.push(Json(static_cast<uint64_t>(id)));
      }
      r->resolve(as_list ? ids : ids.as_array().front());
    });
  }

  Json active() {
    std::lock_guard lock(mu_);
    Json out = Json::array();
    for (const Sent& s : sent_) {
      Json n = Json::object();
      n.set("id", Json(static_cast<uint64_t>(s.id)));
      n.set("title", s.options.title);
      if (!s.options.body.empty()) n.set("body", s.options.body);
      if (!s.options.group.empty()) n.set("group", s.options.group);
      if (!s.options.action_type.empty()) n.set("actionTypeId", s.options.action_type);
      out.push(std::move(n));
    }
    return out;
  }

  // Closes those of ids that are ours (all of ours when ids is empty).
  void remove(AppHandle& app, std::optional<std::set<uint32_t>> ids, ResolverPtr r) {
    std::vector<uint32_t> ours;
    {
      std::lock_guard lock(mu_);
      for (const Sent& s : sent_)
        if (!ids || ids->count(s.id)) ours.push_back(s.id);
    }
    app.blocking().submit([self = shared_from_this(), ours = std::move(ours), r] {
      GError* error = nullptr;
      GDBusConnection* bus = ours.empty() ? nullptr : self->connect(&error);
      if (!ours.empty() && !bus) return fail(r, error);
      for (uint32_t id : ours) {
        GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "CloseNotification",
                                                      g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      10000, nullptr, &error);
        // A notification that closed meanwhile is gone either way.
        if (reply) g_variant_unref(reply);
        if (error) g_clear_error(&error);
        self->forget(id);
      }
      r->resolve(Json());
    });
  }

  void register_types(std::map<std::string, ActionType> types) {
    std::lock_guard lock(mu_);
    for (auto& [id, t] : types) types_[id] = std::move(t);
  }

  void listen(AppHandle& app, const std::string& window) {
    std::lock_guard lock(mu_);
    app_ = &app;
    listeners_.insert(window);
  }

 private:
  static void fail(const ResolverPtr& r, GError* error) {
    r->reject(Json(std::string("notification: ") + error->message));
    g_error_free(error);
  }

  // The session bus, subscribed once to the service's two signals. The
  // subscription is made here, on a pool thread without a context of its
  // own, so the signals arrive on the default main context: the event loop.
  GDBusConnection* connect(GError** error) {
    std::lock_guard lock(mu_);
    if (bus_) return bus_;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
    if (!bus_) return nullptr;
    for (const char* signal : {"NotificationClosed", "ActionInvoked"}) {
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          bus_, kService, kInterface, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Center::on_signal,
          new std::weak_ptr<Center>(weak_from_this()),
          [](gpointer p) { delete static_cast<std::weak_ptr<Center>*>(p); }));
    }
    return bus_;
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* params, gpointer data) {
    auto self = static_cast<std::weak_ptr<Center>*>(data)->lock();
    if (!self) return;
    if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
      self->forget(id);
    } else if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(params, "(u&s)", &id, &action);
      self->action_invoked(id, action);
    }
  }

  void action_invoked(uint32_t id, const std::string& action) {
    std::string type;
    std::vector<std::string> windows;
    AppHandle* app = nullptr;
    {
      std::lock_guard lock(mu_);
      bool ours = false;
      for (const Sent& s : sent_)
        if (s.id == id) {
          ours = true;
          type = s.options.action_type;
        }
      if (!ours || !app_) return;  // another program's notification
      windows.assign(listeners_.begin(), listeners_.end());
      app = app_;
    }
    Json payload = Json::object();
    payload.set("id", Json(static_cast<uint64_t>(id)));
    payload.set("actionId", action);
    if (!type.empty()) payload.set("actionTypeId", type);
    for (const auto& w : windows) {
      if (app->emit_to(w, kActionEvent, payload).ok()) continue;
      std::lock_guard lock(mu_);
      listeners_.erase(w);  // the window is gone
    }
  }

  void forget(uint32_t id) {
    std::lock_guard lock(mu_);
    std::erase_if(sent_, [id](const Sent& s) { return s.id == id; });
  }

  std::vector<std::pair<std::string, std::string>> actions_of(const std::string& type) {
    std::lock_guard lock(mu_);
    auto it = types_.find(type);
    return it == types_.end() ? std::vector<std::pair<std::string, std::string>>{} : it->second.actions;
  }

  std::mutex mu_;
  std::vector<Sent> sent_;  // shown and not known to be closed, in order sent
  std::map<std::string, ActionType> types_;
  std::set<std::string> listeners_;
  AppHandle* app_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::vector<guint> subscriptions_;
};

// {"types": [{"id": "...", "actions": [{"id": "...", "title": "..."}]}]}
support::Result<std::map<std::string, ActionType>> read_action_types(const Json& args) {
  const auto bad = support::err("notification: action types must be a list of {id, actions: [{id, title}]}");
  const Json* types = args.find("types");
  if (!types || !types->is_array()) return bad;
  std::map<std::string, ActionType> out;
  for (const Json& t : types->as_array()) {
    const Json* id = t.is_object() ? t.find("id") : nullptr;
    const Json* actions = t.is_object() ? t.find("actions") : nullptr;
    if (!id || !id->is_string() || id->as_string().empty() || !actions || !actions->is_array()) return bad;
    ActionType type;
    for (const Json& a : actions->as_array()) {
      const Json* aid = a.is_object() ? a.find("id") : nullptr;
      const Json* title = a.is_object() ? a.find("title") : nullptr;
      if (!aid || !aid->is_string() || aid->as_string().empty() || !title || !title->is_string()) return bad;
      type.actions.emplace_back(aid->as_string(), title->as_string());
    }
    out[id->as_string()] = std::move(type);
  }
  return out;
}

// Ids given as numbers or as {"id": number}.
support::Result<std::optional<std::set<uint32_t>>> read_ids(const Json& args) {
  const Json* list = args.find("notifications");
  if (!list || list->is_null()) return std::optional<std::set<uint32_t>>();
  const auto bad = support::err("notification: `notifications` must be a list of notification ids");
  if (!list->is_array()) return bad;
  std::set<uint32_t> ids;
  for (const Json& e : list->as_array()) {
    const Json* id = e.is_object() ? e.find("id") : &e;
    if (!id || !id->is_number() || id->kind() == support::json::Kind::Float || id->as_double() < 0 ||
        id->as_double() > UINT32_MAX)
      return bad;
    ids.insert(static_cast<uint32_t>(id->as_int()));
  }
  return std::optional<std::set<uint32_t>>(std::move(ids));
}

bool notification_commands(const std::shared_ptr<Center>& center, AppHandle& app, std::string_view command,
                           InvokeRequest& request, std::shared_ptr<Resolver> r) {
  const Json args = request.body.is_bytes() ? Json::object() : request.body.json();
  // Answers an error; the command was ours.
  auto refuse = [&r](std::string text) {
    r->reject(Json(std::move(text)));
    return true;
  };
  if (command == "notify" || command == "show") {
    const Json* options = args.find("options");
    auto o = center->read_options(options ? *options : args);
    if (!o.ok()) return refuse(o.error());
    center->send(app, {std::move(o).value()}, false, r);
  } else if (command == "batch") {
    const Json* list = args.find("notifications");
    if (!list || !list->is_array()) return refuse("notification: `notifications` must be a list");
    // Every one is checked before any is shown.
    std::vector<Options> batch;
    for (const Json& n : list->as_array()) {
      auto o = center->read_options(n);
      if (!o.ok()) return refuse(o.error());
      batch.push_back(std::move(o).value());
    }
    if (batch.empty()) {
      r->resolve(Json::array());
      return true;
    }
    center->send(app, std::move(batch), true, r);
  } else if (command == "get_active") {
    r->resolve(center->active());
  } else if (command == "remove_active") {
    auto ids = read_ids(args);
    if (!ids.ok()) return refuse(ids.error());
    center->remove(app, std::move(ids).value(), r);
  } else if (command == "get_pending") {
    r->resolve(Json::array());  // nothing can be scheduled, so nothing waits
  } else if (command == "cancel") {
    refuse(std::string(kNoScheduling));
  } else if (command == "create_channel" || command == "delete_channel" || command == "list_channels") {
    refuse(std::string(kNoChannels));
  } else if (command == "register_action_types") {
    auto types = read_action_types(args);
    if (!types.ok()) return refuse(types.error());
    center->register_types(std::move(types).value());
    r->resolve(Json());
  } else if (command == "register_listener") {
    const Json* event = args.find("event");
    if (!event || !event->is_string() || event->as_string() != "actionPerformed")
      return refuse("notification: the only event on Linux is `actionPerformed`");
    center->listen(app, request.window_label);
    r->resolve(Json());
  } else if (command == "is_permission_granted") {
    r->resolve(Json(true));
  } else if (command == "request_permission" || command == "permission_state") {
    r->resolve(Json("granted"));
  } else if (command == "check_permissions") {
    Json state = Json::object();
    state.set("display", "granted");
    r->resolve(state);
  } else {
    return false;
  }
  return true;
}

}  // namespace

Plugin notification_plugin() {
  auto center = std::make_shared<Center>();
  return {"notification", {},
          [center](AppHandle& app, std::string_view command, InvokeRequest& request, std::shared_ptr<Resolver> r) {
            return notification_commands(center, app, command, request, std::move(r));
          }};
}

}  // namespace ferngrove::shell

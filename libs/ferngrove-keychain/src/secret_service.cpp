#include "secret_service.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <string.h>

#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace ferngrove::keychain::detail {
namespace {

using support::Err;

const SecretSchema kSchema = {
    "app.ferngrove.Keychain",
    SECRET_SCHEMA_NONE,
    {
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"build", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// No keyring on the bus, or no bus at all: the host simply has no store.
// A service that the bus failed to start counts too. Everything else the
// keyring or the bus says is a real failure of a store that is there.
BiometricError from_gerror(const GError* error, bool connecting) {
  if (connecting) return BiometricError::not_available();
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return BiometricError::not_available();
      default:
        break;
    }
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return BiometricError::cancelled();
  g_autoptr(GError) copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  return BiometricError::keychain(copy->message);
}

struct Answer {
  std::optional<BiometricError> error;
  std::optional<Secret> secret;
  bool removed = false;
};

enum class Verb { Lookup, Create, Replace, Clear };

// One call to the store, carried from callback to callback on the worker's
// context. The caller's thread waits on `done`.
struct Call {
  Verb verb;
  ItemName name;
  std::string build;
  std::string label;
  Content content = Content::Bytes;
  Secret secret{std::string()};
  std::promise<Answer> done;
  SecretService* service = nullptr;
  // Whether `service` is the kept one rather than opened for this call.
  bool reused = false;
  GHashTable* attributes = nullptr;

  Call(Verb v, const ItemName& n) : verb(v), name(n), build(n.dev ? "development" : "release") {
    attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("application"), name.application.data());
    g_hash_table_insert(attributes, const_cast<char*>("build"), build.data());
    g_hash_table_insert(attributes, const_cast<char*>("kind"), name.kind.data());
    g_hash_table_insert(attributes, const_cast<char*>("account"), name.account.data());
  }
  ~Call() {
    g_hash_table_unref(attributes);
    if (service) g_object_unref(service);
  }
  void finish(Answer a) {
    done.set_value(std::move(a));
    delete this;
  }
  void fail(BiometricError e) { finish(Answer{std::move(e), std::nullopt, false}); }
};

void begin_call(Call* call);
void start_store(Call* call);

// The keyring said it is not there (it went away, or restarted and knows
// nothing of the kept session).
bool keyring_gone(const GError* error) {
  if (error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
       error->code == G_DBUS_ERROR_UNKNOWN_OBJECT || error->code == G_DBUS_ERROR_NO_REPLY ||
       error->code == G_DBUS_ERROR_DISCONNECTED))
    return true;
  g_autofree gchar* remote = g_dbus_error_get_remote_error(error);
  return remote && g_str_equal(remote, "org.freedesktop.Secret.Error.NoSession");
}

// A call made on the kept service that failed because the keyring behind it
// is gone is made once more on a freshly opened one: only a keyring that
// really is not there refuses.
void fail_call(Call* call, const GError* error) {
  if (call->reused && keyring_gone(error)) {
    call->reused = false;
    g_clear_object(&call->service);
    return begin_call(call);
  }
  call->fail(from_gerror(error, false));
}

void on_search(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  GError* raw = nullptr;
  GList* items = secret_service_search_finish(call->service, result, &raw);
  g_autoptr(GError) error = raw;
  if (error) return fail_call(call, error);
  bool any = items != nullptr, locked = false;
  std::optional<Secret> found;
  for (GList* l = items; l && !found; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    g_autoptr(SecretValue) value = secret_item_get_secret(item);
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    found.emplace(std::string(bytes, length));
  }
  g_list_free_full(items, g_object_unref);

  if (call->verb == Verb::Lookup) {
    // An item that stayed locked (the unlock prompt was dismissed) is not
    // "none": the caller must not mint a replacement for it.
    if (!found && locked) return call->fail(BiometricError::cancelled());
    return call->finish(Answer{std::nullopt, std::move(found), false});
  }
  if (found || any) {
    if (!found && locked) return call->fail(BiometricError::cancelled());
    return call->fail(BiometricError::keychain("a secret is already stored for '" + call->name.account + "'"));
  }
  start_store(call);
}

void on_stored(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  g_autoptr(GError) error = nullptr;
  if (!secret_service_store_finish(call->service, result, &error)) {
    if (!error) return call->fail(BiometricError::cancelled());
    return fail_call(call, error);
  }
  call->finish(Answer{});
}

void on_cleared(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  g_autoptr(GError) error = nullptr;
  gboolean removed = secret_service_clear_finish(call->service, result, &error);
  if (error) return fail_call(call, error);
  call->finish(Answer{std::nullopt, std::nullopt, removed != FALSE});
}

void start_store(Call* call) {
  const char* type = call->content == Content::Text ? "text/plain" : "application/octet-stream";
  auto bytes = call->secret.text();
  g_autoptr(SecretValue) value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), type);
  secret_service_store(call->service, &kSchema, call->attributes, SECRET_COLLECTION_DEFAULT, call->label.c_str(),
                       value, nullptr, on_stored, call);
}

// The call's own work, once it has a service with a session.
void run_verb(Call* call) {
  constexpr auto search = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                         SECRET_SEARCH_LOAD_SECRETS);
  switch (call->verb) {
    case Verb::Lookup:
    case Verb::Create:
      // Create looks first: the Secret Service itself would replace.
      return secret_service_search(call->service, &kSchema, call->attributes, search, nullptr, on_search, call);
    case Verb::Replace:
      return start_store(call);
    case Verb::Clear:
      return secret_service_clear(call->service, &kSchema, call->attributes, nullptr, on_cleared, call);
  }
}

// The service with its session, kept for the next call while the keyring
// that opened it is the one on the bus: opening one (a connection to the
// keyring, its properties and a key exchange for the session) costs more
// than a lookup itself. Touched on the worker's thread only.
struct Kept {
  SecretService* service = nullptr;
  std::string owner;  // the keyring's unique name on the bus when opened
  bool opening = false;
  std::vector<Call*> waiting;  // calls that wait for the service being opened
};
Kept g_kept;

std::string owner_of(SecretService* service) {
  g_autofree gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
  return owner ? owner : "";
}

void fail_waiting(BiometricError e) {
  std::vector<Call*> waiting;
  waiting.swap(g_kept.waiting);
  for (Call* call : waiting) call->fail(e);
}

void on_service(GObject*, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  SecretService* service = secret_service_open_finish(result, &error);
  g_kept.opening = false;
  if (!service) return fail_waiting(from_gerror(error, false));
  // Kept only once the keyring's name is known, so that a keyring that
  // restarts later is noticed; else it serves the calls waiting now alone.
  std::string owner = owner_of(service);
  if (!owner.empty()) {
    g_kept.service = static_cast<SecretService*>(g_object_ref(service));
    g_kept.owner = std::move(owner);
  }
  std::vector<Call*> waiting;
  waiting.swap(g_kept.waiting);
  for (Call* call : waiting) {
    call->service = static_cast<SecretService*>(g_object_ref(service));
    run_verb(call);
  }
  g_object_unref(service);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_kept.opening = false;
    return fail_waiting(from_gerror(error, true));
  }
  // A session bus that goes away would otherwise end the whole process:
  // here it only means the keyring is gone.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Its own service object, not libsecret's shared one, so that nothing
  // else in the process holds a session this library has given up.
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, on_service, nullptr);
}

// A call on the kept service while its keyring is still the one on the bus,
// else on one opened for it (and kept); nullptr only opens one.
void begin_call(Call* call) {
  if (g_kept.service && !g_kept.opening) {
    if (owner_of(g_kept.service) == g_kept.owner) {
      if (!call) return;
      call->service = static_cast<SecretService*>(g_object_ref(g_kept.service));
      call->reused = true;
      return run_verb(call);
    }
    g_clear_object(&g_kept.service);
    g_kept.owner.clear();
  }
  if (call) g_kept.waiting.push_back(call);
  if (g_kept.opening) return;
  g_kept.opening = true;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

gboolean begin(gpointer data) {
  begin_call(static_cast<Call*>(data));
  return G_SOURCE_REMOVE;
}

// The thread and context every call runs on. Never torn down: the process
// may exit with a call in flight.
class Worker {
 public:
  static Worker& get() {
    static Worker* worker = new Worker();
    return *worker;
  }
  Answer run(Call* call) {
    auto answer = call->done.get_future();
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, begin, call, nullptr);
    return answer.get();
  }
  // Opens the service for the calls to come, waiting for nothing.
  void prepare() { g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, begin, nullptr, nullptr); }

 private:
  Worker() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
    }).detach();
  }
  GMainContext* context_;
  GMainLoop* loop_;
};

std::string label_of(const ItemName& name) {
  std::string label = name.kind == "device-key" ? "Ferngrove database key (" : "Ferngrove session secret (";
  label += name.account;
  label += name.dev ? ", development build)" : ")";
  return label;
}

}  // namespace

void prepare() { Worker::get().prepare(); }

LoadResult lookup(const ItemName& name) {
  Answer a = Worker::get().run(new Call(Verb::Lookup, name));
  if (a.error) return Err{std::move(*a.error)};
  return std::move(a.secret);
}

KeychainStatus store(const ItemName& name, std::span<const uint8_t> secret, Content content, bool replace) {
  auto* call = new Call(replace ? Verb::Replace : Verb::Create, name);
  call->content = content;
  call->label = label_of(name);
  call->secret = Secret(std::string(reinterpret_cast<const char*>(secret.data()), secret.size()));
  Answer a = Worker::get().run(call);
  if (a.error) return Err{std::move(*a.error)};
  return support::ok_unit;
}

support::Result<bool, BiometricError> clear(const ItemName& name) {
  Answer a = Worker::get().run(new Call(Verb::Clear, name));
  if (a.error) return Err{std::move(*a.error)};
  return a.removed;
}

}  // namespace ferngrove::keychain::detail

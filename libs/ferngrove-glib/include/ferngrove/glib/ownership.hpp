// Ownership of GLib, GObject and GIO handles, and jobs posted to a main
// context. Every native library of ours that holds such handles takes them
// through here; none keeps deleters of its own.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace ferngrove::glib {

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// Owns one reference of a GObject (a GInputStream, a SoupMessage, a JSCValue…).
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

// Takes a reference of its own to `p`, which the caller keeps.
template <class T>
Ref<T> add_ref(T* p) {
  return Ref<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct Free {
  void operator()(gpointer p) const { g_free(p); }
};
// A text GLib allocated (g_uri_to_string, jsc_value_to_string…).
using Text = std::unique_ptr<char, Free>;

struct BytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

struct UriUnref {
  void operator()(GUri* u) const {
    if (u) g_uri_unref(u);
  }
};
using Uri = std::unique_ptr<GUri, UriUnref>;

struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// The message of `e`, which is freed; "unknown error" when there is none.
std::string take_message(GError* e);
// `uri` as text, as g_uri_to_string writes it.
std::string uri_text(GUri* uri);

// Runs `job` once on the loop of `context` (the default main context when
// null), never inside this call, even on that loop's own thread. The job
// owns what it captures, move-only handles too; it is destroyed after it
// ran, or unrun if the context goes first.
template <class F>
void post(GMainContext* context, F job, gint priority = G_PRIORITY_DEFAULT) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<F*>(p))();
        return G_SOURCE_REMOVE;
      },
      new F(std::move(job)), [](gpointer p) { delete static_cast<F*>(p); });
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace ferngrove::glib

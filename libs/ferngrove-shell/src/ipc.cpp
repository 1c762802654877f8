// Calls of a page: JSON calls arrive as script messages of the bridge's
// relay, bytes calls as its keyed POSTs (webkit_workarounds.hpp). Both go
// through the same origin check, the access rules, then the plug-ins or the
// application's invoke handler; the answer returns on the event loop.
#include "ferngrove/glib/ownership.hpp"
#include "ferngrove/shell/api_scripts.hpp"
#include "ferngrove/support/utf8.hpp"
#include "gtk_host.hpp"
#include "ipc_call.hpp"
#include "webkit_workarounds.hpp"

namespace ferngrove::shell {

namespace {

std::string string_property(JSCValue* obj, const char* name) {
  glib::Ref<JSCValue> v(jsc_value_object_get_property(obj, name));
  if (!v || !jsc_value_is_string(v.get())) return {};
  glib::Text s(jsc_value_to_string(v.get()));
  return s ? std::string(s.get()) : std::string();
}

// An answer travels as the text of the reply's message, which the relay
// takes from the promise WebKit settles with it ("1" or "0", then JSON): no
// script value is made for it here. A value has to be made in WebKit's
// message context, and once answers had been returned as its values, the
// teardown of the engine behind that context crashed the window (WebKit
// lets the context go a second after its last message; a hold of ours
// after a slow command only moved the crash into our release). Under load,
// after a transcription's reply, most runs crashed so; none with the text.
// A context of the shell's own ended in WebKit's allocator refusing a free
// ("pas panic"): a value of one engine handed to the reply of another.
// WebKit reads the text as UTF-8: a stray byte of another encoding (a file
// name's, say) goes as U+FFFD, as the bytes path's answer is decoded.
// WebKit takes a C string: `text` must be followed by a NUL, as every
// caller's is (a std::string, a literal, a ReplyText), never a slice.
void reply_text(WebKitScriptMessageReply* reply, std::string_view text, bool known_utf8 = false) {
  if (known_utf8 || support::utf8::valid(text)) {
    webkit_script_message_reply_return_error_message(reply, text.data());
    return;
  }
  std::string mended = support::utf8::lossy(text);
  webkit_script_message_reply_return_error_message(reply, mended.c_str());
}

void finish_reply(WebKitURISchemeRequest* request, std::string_view text) {
  ServedAsset answer{200, "text/plain", {{"cache-control", "no-store"}}, {}};
  answer.body.assign(text.begin(), text.end());
  finish_request(request, std::move(answer));
}

std::string refused(std::string_view why) { return "0" + js_string(why); }

}  // namespace

gboolean GtkHost::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
  auto* v = static_cast<View*>(data);
  v->host->handle_message(*v, value, reply);
  return TRUE;
}

// Only the application's own documents call: the one shown now, not the
// view's address (see View::app_document).
void GtkHost::handle_message(View& v, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!v.app_document || !(jsc_value_is_object(value) || jsc_value_is_string(value))) {
    reply_text(reply, refused(kNotAppPage));
    return;
  }
  if (!jsc_value_is_string(value)) {
    if (string_property(value, "kind") == "listen") start_listening(v, string_property(value, "event"));
    reply_text(reply, "1null");
    return;
  }
  glib::Text text(jsc_value_to_string(value));
  auto call = parse_call(text ? std::string_view(text.get()) : std::string_view());
  if (!call.ok()) {
    reply_text(reply, refused(call.error()));
    return;
  }
  InvokeRequest request;
  request.window_label = v.label;
  request.webview_label = v.label;
  request.command = std::move(call->command);
  request.headers = std::move(call->headers);
  request.body.content = std::move(call->args);

  webkit_script_message_reply_ref(reply);
  std::string command = request.command;
  dispatch(std::move(request), std::make_shared<Resolver>(command, [reply](Outcome o) {
    ReplyText text = o.take_text(o.ok ? "1" : "0");
    run_on_main([reply, text = std::move(text)] {
      // A text its writer made well-formed (a query's rows) is not read
      // through again on the event loop.
      reply_text(reply, text.view(), text.known_utf8());
      webkit_script_message_reply_unref(reply);
    });
  }));
}

// A bytes call carries its webview's key; without it the request is an
// ordinary asset request, whose body is never read.
bool GtkHost::take_bytes_call(WebKitURISchemeRequest* request) {
  if (!webkit_workarounds::is_bytes_call_shape(request)) return false;
  View* v = find_view(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  std::string key(kIpcKeyHeader), cmd(kIpcCommandHeader), call(kIpcHeadersHeader);
  const char* given = h ? soup_message_headers_get_one(h, key.c_str()) : nullptr;
  if (!v || !given || !same_key(given, v->bytes_key)) return false;
  if (!v->app_document) {
    finish_reply(request, refused(kNotAppPage));
    return true;
  }
  const char* cmd_text = soup_message_headers_get_one(h, cmd.c_str());
  const char* call_text = soup_message_headers_get_one(h, call.c_str());
  auto head = parse_bytes_call_head(cmd_text ? cmd_text : "", call_text ? call_text : "{}");
  if (!head.ok()) {
    finish_reply(request, refused(head.error()));
    return true;
  }
  InvokeRequest call_request;
  call_request.window_label = v->label;
  call_request.webview_label = v->label;
  call_request.command = std::move(head->command);
  call_request.headers = std::move(head->headers);
  call_request.body.content = webkit_workarounds::read_bytes_call_body(request);
  g_object_ref(request);
  std::string name = call_request.command;
  dispatch(std::move(call_request), std::make_shared<Resolver>(name, [request](Outcome o) {
    ReplyText text = o.take_text(o.ok ? "1" : "0");
    run_on_main([request, text = std::move(text)] {
      finish_reply(request, text.view());
      g_object_unref(request);
    });
  }));
  return true;
}

void GtkHost::dispatch(InvokeRequest request, const ResolverPtr& resolver) {
  const std::string command = request.command;
  if (config_.access) {
    auto allowed = config_.access(request.command, request.window_label, request.webview_label);
    if (!allowed.ok()) return resolver->reject(Json(allowed.error()));
    request.scope = std::move(allowed->scope);
  }
  bool known = command.rfind("plugin:", 0) == 0
                   ? call_plugin(builder_.plugins_, *this, request, resolver)
                   : builder_.invoke_ && builder_.invoke_(*this, std::move(request), resolver);
  if (!known) resolver->reject(Json(command_not_found(command)));
}

}  // namespace ferngrove::shell

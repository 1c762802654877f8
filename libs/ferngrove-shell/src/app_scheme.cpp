// The app scheme's pages and assets, from the application's resolver, and
// the asynchronous schemes, whose handlers may answer from any thread.
#include "ferngrove/glib/ownership.hpp"
#include "ferngrove/support/ascii.hpp"
#include "gtk_host.hpp"
#include "webkit_workarounds.hpp"

namespace ferngrove::shell {

namespace ascii = support::ascii;

namespace {

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.push_back({ascii::lower(name), value});
  return out;
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, ServedAsset answer) {
  gsize size = answer.body.size();
  glib::Ref<GInputStream> stream(webkit_workarounds::body_stream_new(std::move(answer.body)));
  glib::Ref<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
  if (!answer.mime_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const Header& h : answer.headers) soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  // Scripts read the type from the headers (WebAssembly's streaming compile
  // refuses a response without "application/wasm" there).
  if (!answer.mime_type.empty() && !soup_message_headers_get_one(headers, "Content-Type"))
    soup_message_headers_replace(headers, "Content-Type", answer.mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkHost::on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  // Answered from a callback of its own, outside WebKit's own dispatch, at
  // the loop's ordinary priority: the page waits for these files, and at idle
  // priority each waited behind every redraw and event of the window (the
  // start's index.html up to 0.4 s on a loaded machine).
  auto* host = static_cast<GtkHost*>(data);
  glib::post(nullptr, [host, request = glib::add_ref(request)] {
    if (!host->take_bytes_call(request.get())) host->serve(request.get());
  });
}

void GtkHost::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  support::Result<ServedAsset> asset =
      config_.assets ? config_.assets(path ? path : "/") : support::Result<ServedAsset>(support::err("no assets"));
  if (asset.ok()) {
    finish_request(request, std::move(asset).value());
    return;
  }
  ServedAsset missing{404, "text/plain", {}, {}};
  missing.body.assign(asset.error().begin(), asset.error().end());
  finish_request(request, std::move(missing));
}

void GtkHost::on_async_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  GtkHost* host = entry->host;
  SchemeRequest req;
  if (View* v = host->find_view(webkit_uri_scheme_request_get_web_view(request))) req.webview_label = v->label;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path ? path : "";
  req.headers = request_headers(request);
  g_object_ref(request);
  auto responder = std::make_shared<SchemeResponder>([request](ServedAsset answer) {
    run_on_main([request, answer = std::move(answer)]() mutable {
      finish_request(request, std::move(answer));
      g_object_unref(request);
    });
  });
  (*entry->handler)(*host, std::move(req), std::move(responder));
}

}  // namespace ferngrove::shell

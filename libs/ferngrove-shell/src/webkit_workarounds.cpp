/*
 * Recognises a bytes call, copies its body out of the request's stream, and switches view
 * transitions off in a settings object.
 */
#include "webkit_workarounds.hpp"

#include <string_view>

#include "ferngrove/glib/ownership.hpp"
#include "ferngrove/shell/api_scripts.hpp"

namespace ferngrove::shell::webkit_workarounds {

bool is_bytes_call_shape(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Both pointers are tested before use, since comparing a null C string as a string_view is
  // undefined.
  return path && path == kIpcBytesPath && method && std::string_view(method) == "POST";
}

std::vector<uint8_t> read_bytes_call_body(WebKitURISchemeRequest* request) {
  std::vector<uint8_t> out;
  glib::Ref<GInputStream> owned(webkit_uri_scheme_request_get_http_body(request));
  GInputStream* stream = owned.get();
  if (!stream) return out;
  // Seeking to the end tells the size, so the buffer is allocated once; the position must go back
  // to 0 before reading.
  if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream)) &&
      g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_END, nullptr, nullptr)) {
    goffset size = g_seekable_tell(G_SEEKABLE(stream));
    g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_SET, nullptr, nullptr);
    out.resize(static_cast<size_t>(size));
    gsize got = 0;
    g_input_stream_read_all(stream, out.data(), out.size(), &got, nullptr, nullptr);
    // A short read leaves unused zero bytes at the end; they are cut off here.
    out.resize(got);
  }
  // A stream that cannot seek is read wholly here; after the sized read this only picks up what is
  // left.
  uint8_t chunk[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

void disable_view_transitions(WebKitSettings* settings) {
  // The list is ours to release, but its features are borrowed, so the unref comes after the loop.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(f);
    if (id == "ViewTransitions" || id == "CrossDocumentViewTransitions") webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace ferngrove::shell::webkit_workarounds

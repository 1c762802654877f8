/*
 * Holds the JavaScript that joins a page to the native side, as text for the host to inject. In
 * the page's world kCore offers invoke, listen and once and sends their requests as DOM events; in
 * the isolated world kBridge passes them to the message handler or, for bytes, to a POST, and
 * brings the answer back as an event with the call's id. global_api_scripts hands out the page's
 * scripts, bridge_script the relay with its placeholders filled in. The event names and the
 * "{id}:" text form stand in both scripts, so they can only change together.
 */
#include "ferngrove/shell/api_scripts.hpp"
#include "ferngrove/shell/scheme.hpp"

#include <array>
#include <string>

namespace ferngrove::shell {
namespace {

// Page world. Calls and listen requests travel as DOM events to the relay in
// the isolated world, which alone can reach the native message handler.
constexpr std::string_view kCore = R"JS((function () {
  'use strict';
  if (window.__FERNGROVE__) return;
  var REQ = '__fg_ipc_request', RES = '__fg_ipc_response', EVT = '__fg_ipc_event';
  var nextCall = 1, nextListener = 1;
  var pending = new Map();
  var listeners = new Map();
  var doc = document;
  function send(detail) { doc.dispatchEvent(new CustomEvent(REQ, { detail: detail })); }
  // An answer is one text, "{id}:" and the reply ("1" or "0", then JSON):
  // a string crosses between the worlds without being cloned as an object.
  doc.addEventListener(RES, function (e) {
    var d = e.detail;
    if (typeof d !== 'string') return;
    var colon = d.indexOf(':'), p = colon < 0 ? undefined : pending.get(Number(d.slice(0, colon)));
    if (p === undefined) return;
    pending.delete(Number(d.slice(0, colon)));
    var v;
    try { v = JSON.parse(d.slice(colon + 2)); } catch (err) { p.reject(String(err)); return; }
    if (d.charAt(colon + 1) === '1') p.resolve(v); else p.reject(v);
  });
  doc.addEventListener(EVT, function (e) {
    var d = e.detail;
    if (!d || !listeners.has(d.event)) return;
    var payload;
    try { payload = JSON.parse(d.payload); } catch (err) { return; }
    listeners.get(d.event).forEach(function (handler, id) {
      try { handler({ event: d.event, id: id, payload: payload }); } catch (err) { console.error(err); }
    });
  });
  function headersOf(options) {
    var out = {};
    var h = options && options.headers;
    if (!h) return out;
    if (typeof h.forEach === 'function' && !Array.isArray(h)) {
      h.forEach(function (value, name) { out[String(name)] = String(value); });
    } else if (Array.isArray(h)) {
      h.forEach(function (pair) { out[String(pair[0])] = String(pair[1]); });
    } else {
      Object.keys(h).forEach(function (name) { out[name] = String(h[name]); });
    }
    return out;
  }
  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var detail;
      try {
        var headers = options && options.headers ? JSON.stringify(headersOf(options)) : '{}';
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          var bytes = args instanceof ArrayBuffer ? args.slice(0)
              : args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength);
          detail = { kind: 'invoke', id: id, cmd: String(cmd), headers: headers, bytes: bytes };
        } else {
          // A JSON call is one text, "{id}:" and [command, headers, args].
          var a = JSON.stringify(args === undefined ? {} : args);
          detail = id + ':[' + JSON.stringify(String(cmd)) + ',' + headers + ',' + (a === undefined ? '{}' : a) + ']';
        }
      } catch (err) { reject(String(err)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      send(detail);
    });
  }
  function listen(event, handler) {
    var name = String(event);
    var id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    send({ kind: 'listen', event: name });
    return Promise.resolve(function unlisten() {
      var m = listeners.get(name);
      if (m) m.delete(id);
    });
  }
  function once(event, handler) {
    var off = null;
    return listen(event, function (e) { if (off) off(); handler(e); }).then(function (u) { off = u; return u; });
  }
  var api = {};
  Object.defineProperty(api, 'core', { value: Object.freeze({ invoke: invoke }), enumerable: true });
  Object.defineProperty(api, 'event', { value: Object.freeze({ listen: listen, once: once }), enumerable: true });
  Object.defineProperty(window, '__FERNGROVE__', { value: api, enumerable: false });
})();
)JS";

// One script per plug-in, each adding a read-only member when the global
// object exists. The members carry the plug-in's name; its operations come
// with the plug-in itself.
#define FG_PLUGIN_SCRIPT(member, plugin)                                                   \
  "(function () {\n"                                                                        \
  "  var fg = window.__FERNGROVE__;\n"                                                      \
  "  if (!fg || Object.prototype.hasOwnProperty.call(fg, '" member "')) return;\n"          \
  "  Object.defineProperty(fg, '" member "', { value: Object.freeze({ plugin: '" plugin     \
  "' }), enumerable: true });\n"                                                            \
  "})();\n"

// kCore has to come first: it creates window.__FERNGROVE__, and a plug-in script returns without a
// word when that object is missing. The entry for "deepLink" then adds __FERNGROVE__.deepLink with
// the value { plugin: 'deep-link' }. Running the list twice in one document changes nothing, since
// kCore stops when the global exists and the others when their member does. The array's size is
// written out: a further script needs it raised, and a size larger than the list would leave empty
// scripts at the end.
constexpr std::array<std::string_view, 7> kScripts = {
    kCore,
    FG_PLUGIN_SCRIPT("deepLink", "deep-link"),
    FG_PLUGIN_SCRIPT("http", "http"),
    FG_PLUGIN_SCRIPT("notification", "notification"),
    FG_PLUGIN_SCRIPT("process", "process"),
    FG_PLUGIN_SCRIPT("shell", "shell"),
    FG_PLUGIN_SCRIPT("updater", "updater"),
};

// Isolated world, top frame only. It relays the page's calls to the native
// handler and the native side's answers and events back to the page. Only
// strings, numbers and ArrayBuffers cross from the page (DOM event details
// are cloned between worlds).
constexpr std::string_view kBridge = R"JS((function () {
  'use strict';
  // Only a document of the app origin relays, whatever the shell injected
  // it into; its location is this world's own, out of the page's reach.
  var loc = window.location, ORIGIN = '@APP_ORIGIN@';
  function own() { return loc.protocol + '//' + loc.host === ORIGIN; }
  if (window.top !== window || !own()) return;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fgipc;
  if (!h) return;
  var REQ = '__fg_ipc_request', RES = '__fg_ipc_response', EVT = '__fg_ipc_event';
  var KEY = '@BYTES_KEY@', BYTES_URL = ORIGIN + '@BYTES_PATH@';
  var doc = document, post = window.fetch.bind(window);
  function respond(id, text) {
    doc.dispatchEvent(new CustomEvent(RES, { detail: id + ':' + text }));
  }
  function failed(id) {
    return function (err) { respond(id, '0' + JSON.stringify(String(err && err.message ? err.message : err))); };
  }
  // The native side answers a message with the text of the reply's error
  // (its status, "1" or "0", then JSON), so the answer is the message of
  // the rejection; any other rejection is WebKit's own failure.
  function answered(id) {
    var fail = failed(id);
    return function (err) {
      var m = err && typeof err.message === 'string' ? err.message : '';
      if (m.charAt(0) === '1' || m.charAt(0) === '0') respond(id, m); else fail(err);
    };
  }
  // The message channel keeps neither ArrayBuffers nor typed arrays (both
  // arrive as plain objects), so a bytes body goes as the body of a POST to
  // the app origin, which the native side takes over as it is. The key
  // tells it the request comes from this relay; only this world knows it.
  function sendBytes(id, cmd, headers, bytes) {
    var meta = {};
    meta['@KEY_HEADER@'] = KEY;
    meta['@COMMAND_HEADER@'] = encodeURIComponent(cmd);
    meta['@HEADERS_HEADER@'] = encodeURIComponent(headers);
    post(BYTES_URL, { method: 'POST', body: bytes, headers: meta, cache: 'no-store', referrerPolicy: 'no-referrer' })
      .then(function (r) { return r.text(); })
      .then(function (text) { respond(id, String(text)); }, failed(id));
  }
  doc.addEventListener(REQ, function (e) {
    if (!own()) return;
    var d = e.detail;
    // A JSON call goes on as the text it came as: "{id}:" and the message
    // for the native side, [command, headers, args].
    if (typeof d === 'string') {
      var colon = d.indexOf(':'), call = Number(d.slice(0, colon));
      if (colon < 0) return;
      h.postMessage(d.slice(colon + 1)).then(function (text) { respond(call, String(text)); }, answered(call));
      return;
    }
    if (!d || typeof d !== 'object') return;
    if (d.kind === 'listen') {
      h.postMessage({ kind: 'listen', event: String(d.event) }).catch(function () {});
      return;
    }
    if (d.kind !== 'invoke') return;
    if (d.bytes instanceof ArrayBuffer) sendBytes(d.id, String(d.cmd), String(d.headers || '{}'), d.bytes);
  });
  Object.defineProperty(window, '__fgBridgeEmit', {
    value: function (event, payload) {
      doc.dispatchEvent(new CustomEvent(EVT, { detail: { event: event, payload: payload } }));
    }
  });
})();
)JS";

// Replaces the occurrences of from in place, left to right. from must not be empty: an empty text
// is found at whatever position the search starts, so the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains the placeholder is
  // not replaced again. Putting "aa" for "a" in "ba" matches at 1, makes "baa" and searches on
  // from 3, where nothing is left.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// The span points at constants with static storage, so it stays valid for as long as the program
// runs. Its order is the order the scripts have to run in.
std::span<const std::string_view> global_api_scripts() { return kScripts; }
// Builds the relay for a single webview, since the key is part of the text. The key lands between
// single quotes in the script without being escaped, so it must hold no quote, backslash or line
// break; the hex digits of random_key meet that. The result belongs in the isolated world alone,
// because a page that could read it would know the key.
std::string bridge_script(std::string_view bytes_key) {
  std::string text(kBridge);
  // The relay compares this value with its location's protocol, "//" and host, so kAppOrigin must
  // have no slash at its end; with one, own() would be false everywhere and the relay would stay
  // silent.
  replace_all(text, "@APP_ORIGIN@", kAppOrigin);
  // Appended to the origin to form the POST's address, so the path has to start with a slash.
  // GtkHost::take_bytes_call compares the request's path with the same constant.
  replace_all(text, "@BYTES_PATH@", kIpcBytesPath);
  // The three header names come from constants that take_bytes_call reads too, so both ends stay
  // in step. The command and the call's headers travel percent-encoded, "a b" as "a%20b", because
  // a header value cannot hold arbitrary text; the key needs no encoding.
  replace_all(text, "@KEY_HEADER@", kIpcKeyHeader);
  replace_all(text, "@COMMAND_HEADER@", kIpcCommandHeader);
  replace_all(text, "@HEADERS_HEADER@", kIpcHeadersHeader);
  // Filled in last, so no later replacement searches the text of the key.
  replace_all(text, "@BYTES_KEY@", bytes_key);
  return text;
}

}  // namespace ferngrove::shell

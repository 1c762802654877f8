// Real GTK windows and WebKit pages under Xvfb: the page's API object, the
// invoke round trip through the real command table, events queued until the
// page listens, and a cross-origin frame that must not reach the IPC.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../support/page_harness.hpp"
#include "app_context.hpp"
#include "ferngrove/shell/api_scripts.hpp"
#include "ferngrove/shell/app.hpp"
#include "ferngrove/shell/testing.hpp"
#include "lib.hpp"
#include "media_range.hpp"

namespace {

using namespace page_harness;

// One run's record, filled by handlers while the loop runs and read by the test after run_page
// returns. The handlers keep references to it, so it must outlive the run, which is why the tests
// declare it before calling run_page.
struct PageRun {
  std::optional<Json> report;  // what the page sent with test_report
  std::vector<std::string> commands;  // every command that reached the handler
  std::vector<std::string> media;     // fgmedia requests: webview, method, path
  std::vector<std::string> destroyed;  // window-destroyed events, in order
  std::vector<std::string> notes;      // what pages said with test_note, in order
  std::mutex mu;
};

// The real command table, plus the test's own commands: test_report (the
// page's verdict, ends the run), test_emit (sends events now) and
// test_echo (returns what the transport delivered).
shell::InvokeHandler test_handler(PageRun& run) {
  // True means the command was dealt with here, even if its answer comes later through the
  // resolver. A name that matches none of the branches goes on to the real table, whose return
  // value is passed back.
  return [&run](shell::AppHandle& app, shell::InvokeRequest&& req, shell::ResolverPtr r) -> bool {
    {
      // The inner block gives the lock back before the dispatch. test_note takes the same
      // non-recursive mutex further down, so holding it for the whole handler would lock it twice
      // on one thread.
      std::lock_guard lock(run.mu);
      // Recorded before the name is looked at, so a command that no table knows is listed too. The
      // tests that must prove a call never arrived depend on that.
      run.commands.push_back(req.command);
    }
    if (req.command == "test_report") {
      // The report is stored before exit() so that it is there when b.run returns and run_page
      // looks for it.
      run.report = req.body.json();
      r->resolve(Json());
      app.exit();
      return true;
    }
    if (req.command == "test_emit") {
      const Json* names = req.body.json().find("events");
      // The number shows an event's place in this one request: for t:a, t:b, t:a the payloads are
      // 1, 2 and 3. It starts again at 1 with the next test_emit.
      int n = 0;
      for (const Json& e : names->as_array()) {
        Json payload = Json::object();
        payload.set("n", ++n);
        // Goes to the window that asked. Sending must succeed even when that page has no listener
        // yet.
        EXPECT_TRUE(app.emit_to(req.window_label, e.as_string(), payload).ok());
      }
      r->resolve(Json());
      return true;
    }
    if (req.command == "test_window") {
      // Window operations from a worker thread, as task commands make them.
      app.workers().submit([&app, r] {
        shell::WindowOptions w;
        w.label = "w-1";
        // The new window loads the same index.html. The hash is how a test's script finds out that
        // it runs in the second window and not in main.
        w.url = "index.html#second";
        w.title = "ferngrove";
        w.width = 500;
        w.height = 400;
        w.min_width = 300;
        w.min_height = 200;
        w.position = shell::LogicalPosition{100, 50};
        Json out = Json::object();
        out.set("created", app.create_window(w).ok());
        // The same options again: the label is taken now, so this must fail, and the error text
        // goes to the page in place of "created".
        auto again = app.create_window(w);
        out.set("again", again.ok() ? std::string("created") : again.error());
        Json labels = Json::array();
        for (auto& l : app.window_labels()) labels.push(Json(l));
        out.set("labels", labels);
        // Read back to compare with the position asked for above. The test expects "100,50" along
        // with a scale of 1, where logical and physical pixels are the same.
        auto pos = app.outer_position("w-1");
        out.set("position", pos.ok() ? std::to_string(pos->x) + "," + std::to_string(pos->y) : pos.error());
        auto scale = app.scale_factor("w-1");
        out.set("scaleIsOne", scale.ok() && *scale == 1.0);
        out.set("unminimize", app.unminimize("w-1").ok());
        out.set("focus", app.set_focus("w-1").ok());
        // No window is ever made under w-9, so this and the emit below yield the error text for an
        // unknown label.
        auto missing = app.is_focused("w-9");
        out.set("missing", missing.ok() ? std::string("found") : missing.error());
        out.set("emitMissing", app.emit_to("w-9", "x", Json()).ok() ? std::string("sent")
                                                                    : app.emit_to("w-9", "x", Json()).error());
        r->resolve(out);
      });
      return true;
    }
    if (req.command == "test_close") {
      // As the window manager's close would: the toplevel goes away.
      WebKitWebView* view = shell::testing::web_view(app, req.body.json().find("label")->as_string());
      // Destroying the widget skips the delete-event that a close request would send, so the page
      // is not asked first. The labels read right after must already lack this window.
      gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
      Json labels = Json::array();
      for (auto& l : app.window_labels()) labels.push(Json(l));
      r->resolve(labels);
      return true;
    }
    if (req.command == "test_note") {
      std::lock_guard lock(run.mu);
      // The label comes first, so the same script running in two windows leaves two different
      // notes, such as "main written" and "w-1 written".
      run.notes.push_back(req.window_label + " " + req.body.json().find("what")->as_string());
      r->resolve(Json());
      return true;
    }
    if (req.command == "test_request_close") {
      // As the window manager's close button: a request the window may
      // answer later.
      WebKitWebView* view = shell::testing::web_view(app, req.window_label);
      // GTK delivers the delete-event later from the main loop, so this returns with the window
      // still open and the command is answered before the window goes.
      gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
      r->resolve(Json());
      return true;
    }
    // Ends the run as test_report does but stores no report, so the run must be started with
    // reports set to false.
    if (req.command == "test_quit") {
      r->resolve(Json());
      app.exit();
      return true;
    }
    if (req.command == "test_context_menu") {
      // The menu key on the page, as a keyboard user opens a context menu;
      // a moment later, the items of the menus that stand open (closed
      // again here), a separator as "-".
      WebKitWebView* view = shell::testing::web_view(app, req.window_label);
      // The menu key acts on the focused widget, so the view takes the focus before the signal is
      // sent.
      gtk_widget_grab_focus(GTK_WIDGET(view));
      // The signal returns a gboolean, and g_signal_emit_by_name needs a place to write it even
      // though the value is not used here.
      gboolean handled = FALSE;
      g_signal_emit_by_name(view, "popup-menu", &handled);
      // The page handles the key in WebKit's web process and the menu opens only after that answer
      // is back, so the menus are looked for after 700 ms and not right here. The main loop keeps
      // running meanwhile.
      g_timeout_add(
          700,
          [](gpointer p) -> gboolean {
            // Takes back the heap copy of the resolver that was handed to the timer and frees it
            // on return. The callback must therefore run just once, which G_SOURCE_REMOVE sees to.
            std::unique_ptr<shell::ResolverPtr> r(static_cast<shell::ResolverPtr*>(p));
            Json shown = Json::array();
            // GTK gives a new list whose windows still belong to GTK: the list is freed below, its
            // elements are not.
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next) {
              GtkWindow* w = GTK_WINDOW(l->data);
              GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
              // An open GtkMenu sits in a popup toplevel of its own. This passes over the
              // application's windows, popups that are hidden and popups that hold something else,
              // such as a tooltip.
              if (gtk_window_get_window_type(w) != GTK_WINDOW_POPUP || !gtk_widget_get_visible(GTK_WIDGET(w)) ||
                  !child || !GTK_IS_MENU(child))
                continue;
              // One inner array for each open menu, so no menu gives [] and a single menu with one
              // item gives [["_Copy"]].
              Json items = Json::array();
              GList* children = gtk_container_get_children(GTK_CONTAINER(child));
              for (GList* c = children; c; c = c->next) {
                // Hidden items are left out, since the user would not see them either.
                if (!gtk_widget_get_visible(GTK_WIDGET(c->data))) continue;
                // Labels come with their mnemonic underscore, which is why the test looks for
                // "Cu_t" and "Select _All". An item without a label becomes an empty string.
                const char* label =
                    GTK_IS_SEPARATOR_MENU_ITEM(c->data) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
                items.push(Json(std::string(label ? label : "")));
              }
              g_list_free(children);
              shown.push(items);
              // Closed again so that the next test_context_menu of the same page does not count
              // this menu a second time.
              gtk_menu_popdown(GTK_MENU(child));
            }
            g_list_free(all);
            (*r)->resolve(shown);
            return G_SOURCE_REMOVE;
          },
          new shell::ResolverPtr(r));
      return true;
    }
    if (req.command == "test_echo") {
      Json out = Json::object();
      out.set("window", req.window_label);
      if (req.body.is_bytes()) {
        // JSON has no byte type, so the bytes go back as a list of numbers from 0 to 255. The key
        // "bytes" or "args" tells the page which kind of body arrived.
        Json bytes = Json::array();
        for (uint8_t b : req.body.bytes()) bytes.push(Json(static_cast<unsigned>(b)));
        out.set("bytes", bytes);
      } else {
        out.set("args", req.body.json());
      }
      Json headers = Json::object();
      for (const auto& h : req.headers) headers.set(h.name, h.value);
      out.set("headers", headers);
      r->resolve(out);
      return true;
    }
    // Both arguments are moved away here, so this has to stay the last step. The branches above
    // only read the request.
    return ferngrove_lib::handle_invoke(app, std::move(req), std::move(r));
  };
}

// Callers name the fields they change, and C++ wants such names in the order of declaration:
// close_flush_limit, for instance, must come before reports.
struct RunOptions {
  shell::Acceleration acceleration = shell::Acceleration::FromGpu;
  // How long a closing window waits for a page that does not finish writing. The closing test
  // lowers it to 600 ms to reach the limit quickly.
  std::chrono::milliseconds close_flush_limit{5000};
  bool reports = true;  // false: the run ends when its windows close
};

// Runs a whole application around one page and blocks until its loop ends. It returns the page's
// report, or a null Json when none is expected or none came. other_origin maps paths to HTML for
// frames under the fgother scheme.
Json run_page(std::string page, PageRun& run, std::map<std::string, std::string> other_origin = {},
              RunOptions options = {}) {
  // Declared before the builder, so it is destroyed after it.
  TempHome home("fg-shell-test");
  shell::Builder b;
  add_application(b, run.mu, run.destroyed);
  if (!other_origin.empty()) {
    // Another scheme makes another origin than the page's fgapp, which is what the frame tests
    // need. It is registered only when a test brings files, and the map moves into the handler.
    b.register_asynchronous_uri_scheme_protocol(
        "fgother", [files = std::move(other_origin)](shell::AppHandle&, shell::SchemeRequest req,
                                                      shell::ResponderPtr responder) {
          auto it = files.find(req.path);
          // A path that is not in the map gets an empty 404, so the request is answered in either
          // case.
          responder->respond(it == files.end() ? shell::ServedAsset{404, "text/plain", {}, {}} : html(it->second));
        });
  }
  b.register_asynchronous_uri_scheme_protocol(
      "fgmedia", [&run](shell::AppHandle& app, shell::SchemeRequest req, shell::ResponderPtr responder) {
        {
          // The request is noted before it is moved into the real media handler, and the lock ends
          // with the block so that the handler runs without it.
          std::lock_guard lock(run.mu);
          run.media.push_back(req.webview_label + " " + req.method + " " + req.path);
        }
        ferngrove_lib::handle_media_request(app, std::move(req), std::move(responder));
      });
  // The time limit needs the app handle, so it is armed in setup. It is disarmed as soon as run
  // returns, before the next test starts an application of its own.
  b.invoke_handler(test_handler(run)).setup([](shell::AppHandle& app) {
    arm_timeout(app, 30);
    return ferngrove::support::Status<>(ferngrove::support::ok_unit);
  });
  // The page is served as /index.html, the only file of this application. The settings from
  // options have to be in the config before it is moved into run.
  auto config = page_config("test.ferngrove.shell", pages({{"/index.html", std::move(page)}}), 640, 480);
  config.acceleration = options.acceleration;
  config.close_flush_limit = options.close_flush_limit;
  auto st = b.run(std::move(config));
  disarm_timeout();
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  // Such runs end by closing windows or by quitting, so a missing report is no failure for them.
  if (!options.reports) return Json();
  // Without a report the test fails here, and the null Json spares the caller from reading an
  // empty optional.
  if (!run.report) {
    ADD_FAILURE() << "the page did not report";
    return Json();
  }
  return *run.report;
}

// Helpers every test page gets before its own script.
constexpr std::string_view kPrelude = R"JS(
const fg = window.__FERNGROVE__;
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
const report = (r) => fg.core.invoke('test_report', r);
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
)JS";

// Prelude and script share one script element, so the script uses fg, settle, report and sleep
// directly. It runs inside the body, so document.body already exists. The text must not contain a
// closing script tag, since the HTML parser would end the element there.
std::string page_with(std::string_view script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body><script>" + std::string(kPrelude) +
         std::string(script) + "</script></body></html>";
}

TEST(ShellWindow, InvokeRoundTripsThroughTheCommandTable) {
  PageRun run;
  // settle turns a rejection into a value, so one report can carry successes and failures side by
  // side. The second command differs from the first in its last letter only, which shows that
  // names are matched by case.
  Json r = run_page(page_with(R"JS(
(async () => {
  const out = {};
  out.api = typeof fg + ':' + typeof fg.core.invoke + ':' + typeof fg.event.listen + ':' + typeof fg.deepLink;
  out.available = await settle(fg.core.invoke('biometric_available', {}));
  out.missing = await settle(fg.core.invoke('biometric_availablE', {}));
  out.args = await settle(fg.core.invoke('window_open', { route: 5 }));
  // Project commands reject with an object, which reaches the page as one.
  const p = await settle(fg.core.invoke('projects_root', { apiBase: 'x' }));
  out.projects = !p.ok && typeof p.e === 'object' && typeof p.e.code + typeof p.e.message;
  out.bytes = await settle(fg.core.invoke('session_secret_get', new Uint8Array([1, 2, 3])));
  out.echo = await settle(fg.core.invoke('test_echo', new Uint8Array([0, 255, 7]).buffer,
                                         { headers: { 'X-FG-Request-Id': '17' } }));
  out.echoJson = await settle(fg.core.invoke('test_echo', { a: [1, 'é'] }));
  // The scheme sends no CORS headers: an opaque answer shows the request
  // was answered rather than left hanging.
  out.media = await fetch('fgmedia://localhost/0123456789abcdef0123456789abcdef', { mode: 'no-cors' })
      .then((r) => r.type, (e) => 'failed: ' + e);
  report(out);
})();
)JS"),
                    run);
  EXPECT_EQ(json::write(at(r, "api")), R"("object:function:function:object")");
  EXPECT_EQ(json::write(at(r, "available")), R"({"ok":true,"v":false})");
  EXPECT_EQ(json::write(at(r, "missing")), R"({"ok":false,"e":"Command biometric_availablE not found"})");
  EXPECT_EQ(json::write(at(r, "args")),
            R"({"ok":false,"e":"invalid args `route` for command `window_open`: invalid type: integer `5`, expected a string"})");
  // The two typeof results are joined, so "stringstring" means that code and message are both
  // strings. Had the command succeeded or rejected with plain text, the value would be false.
  EXPECT_EQ(json::write(at(r, "projects")), R"("stringstring")");
  // A bytes body has no named arguments, so a command that wants a key must say so instead of
  // finding it absent.
  EXPECT_EQ(json::write(at(r, "bytes")),
            R"({"ok":false,"e":"invalid args `key` for command `session_secret_get`: command session_secret_get expected a value for key key but the IPC call used a bytes payload"})");
  // The bytes 0 and 255 would not survive being treated as text. The header name was written with
  // capitals and arrives in lower case.
  EXPECT_EQ(json::write(at(r, "echo")),
            R"({"ok":true,"v":{"window":"main","bytes":[0,255,7],"headers":{"x-fg-request-id":"17"}}})");
  EXPECT_EQ(json::write(at(r, "echoJson")), R"({"ok":true,"v":{"window":"main","args":{"a":[1,"é"]},"headers":{}}})");
  // A no-cors fetch hides the status, so "opaque" proves an answer and nothing about its content.
  // The media list below proves which window, method and path the handler was given.
  EXPECT_EQ(json::write(at(r, "media")), R"("opaque")");
  std::lock_guard lock(run.mu);
  EXPECT_EQ(run.media, std::vector<std::string>{"main GET /0123456789abcdef0123456789abcdef"});
}

TEST(ShellWindow, EventsWaitUntilThePageListens) {
  PageRun run;
  Json r = run_page(page_with(R"JS(
(async () => {
  const got = [];
  await fg.core.invoke('test_emit', { events: ['t:a', 't:b', 't:a'] });
  await sleep(300);
  got.push('listen a');
  await fg.event.listen('t:a', (e) => got.push(e.event + ' ' + e.payload.n));
  await sleep(300);
  got.push('listen b');
  await fg.event.listen('t:b', (e) => got.push(e.event + ' ' + e.payload.n));
  await sleep(300);
  await fg.core.invoke('test_emit', { events: ['t:b'] });
  await sleep(300);
  report({ got });
})();
)JS"),
                    run);
  // Nothing comes before "listen a", although three events were sent by then. Listening to t:a
  // releases its payloads 1 and 3 in order, while t:b's 2 is held until its own listener exists.
  // The closing "t:b 1" is from the second test_emit, whose count began anew, and arrives
  // directly.
  EXPECT_EQ(json::write(at(r, "got")), R"(["listen a","t:a 1","t:a 3","listen b","t:b 2","t:b 1"])");
}

TEST(ShellWindow, CrossOriginFrameCannotReachTheIpc) {
  PageRun run;
  // The frame tries its own globals, then the top page's API, then the bridge's request event on
  // the top document and on its own. Each throw is caught, so the result is posted whatever
  // happens.
  std::string frame = R"HTML(<!doctype html><html><body><script>
const out = {};
out.api = typeof window.__FERNGROVE__;
out.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fgipc);
try { window.top.__FERNGROVE__.core.invoke('frame_attack', {}); out.topApi = 'reached'; }
catch (e) { out.topApi = 'blocked'; }
try {
  window.top.document.dispatchEvent(new CustomEvent('__fg_ipc_request',
      { detail: { kind: 'invoke', id: 99, cmd: 'frame_attack', args: '{}', headers: '{}' } }));
  out.topDoc = 'reached';
} catch (e) { out.topDoc = 'blocked'; }
document.dispatchEvent(new CustomEvent('__fg_ipc_request',
    { detail: { kind: 'invoke', id: 98, cmd: 'frame_attack', args: '{}', headers: '{}' } }));
parent.postMessage(JSON.stringify(out), '*');
</script></body></html>)HTML";
  // The page waits 500 ms after the frame's message before it reports, because the report ends the
  // run. A call that got through late would still be recorded in that time.
  Json r = run_page(page_with(R"JS(
window.addEventListener('message', async (m) => {
  await sleep(500);
  report({ frame: JSON.parse(m.data) });
});
const f = document.createElement('iframe');
f.src = 'fgother://localhost/frame.html';
document.body.appendChild(f);
)JS"),
                    run, {{"/frame.html", frame}});
  EXPECT_EQ(json::write(at(r, "frame")),
            R"({"api":"undefined","handler":"undefined","topApi":"blocked","topDoc":"blocked"})");
  std::lock_guard lock(run.mu);
  // The event on the frame's own document gives the frame no result to look at, so the list of
  // commands is what shows that it led nowhere.
  for (const auto& c : run.commands) EXPECT_NE(c, "frame_attack");
}

// Bytes calls are POSTs to the app origin; only the bridge knows the key
// that makes one a call. Others are asset requests whose body is never read
// (the Blob bodies here would crash the UI process if it were).
TEST(ShellWindow, BytesCallsNeedTheBridgesKey) {
  PageRun run;
  // The frame reads the response type only. "opaque" says that the app origin answered the POST,
  // and the command list below says that no call came of it.
  std::string frame = R"HTML(<!doctype html><html><body><script>
fetch('fgapp://localhost/__fg_ipc_bytes', { method: 'POST', body: new Blob(['x']), mode: 'no-cors',
    headers: { 'x-fg-ipc-command': 'frame_attack' } })
  .then((r) => r.type, (e) => 'failed').then((s) => parent.postMessage(s, '*'));
</script></body></html>)HTML";
  // The forged calls use the real path and header names, once with an empty key and once with a
  // wrong one. The bridge then sends a part of a larger buffer, so a transport that ignored the
  // view's offset or length would return other bytes.
  Json r = run_page(page_with(R"JS(
(async () => {
  const out = {};
  const forge = (key) => fetch('/__fg_ipc_bytes', { method: 'POST', body: new Blob([new Uint8Array([1, 2])]),
      headers: { 'x-fg-ipc-key': key, 'x-fg-ipc-command': 'page_attack', 'x-fg-ipc-headers': '%7B%7D' } })
    .then((r) => r.status, (e) => 'failed');
  out.noKey = await forge('');
  out.guessed = await forge('0123456789abcdef0123456789abcdef');
  out.frame = await new Promise((resolve) => {
    window.addEventListener('message', (m) => resolve(m.data));
    const f = document.createElement('iframe');
    f.src = 'fgother://localhost/frame.html';
    document.body.appendChild(f);
  });
  const big = new Uint8Array(300000).map((_, i) => i * 7);
  const echo = await fg.core.invoke('test_echo', big.subarray(1000, 201000), { headers: { 'X-Name': 'é %41' } });
  out.echo = { n: echo.bytes.length, first: echo.bytes[0], last: echo.bytes[199999], headers: echo.headers };
  report(out);
})();
)JS"),
                    run, {{"/frame.html", frame}});
  // Byte i holds i * 7 modulo 256. The part starts at 1000, so its first byte is 7000 mod 256 =
  // 88, and its last is 200999 * 7 = 1406993 mod 256 = 17. The header keeps its literal "%41":
  // decoding it once too often would turn it into "A".
  EXPECT_EQ(json::write(r), R"({"noKey":404,"guessed":404,"frame":"opaque",)"
                            R"("echo":{"n":200000,"first":88,"last":17,"headers":{"x-name":"é %41"}}})");
  std::lock_guard lock(run.mu);
  for (const auto& c : run.commands) {
    EXPECT_NE(c, "page_attack");
    EXPECT_NE(c, "frame_attack");
  }
}

// The page's context menu is the page's own: WebKit's browser menu (Back,
// Forward, Stop, Reload) never opens over it. A text field gets the edit
// menu, selected text Copy.
TEST(ShellWindow, ContextMenuIsTheEditMenuOnly) {
  PageRun run;
  // The same page is asked three times: with nothing selected, with a paragraph selected and with
  // a text field focused. The listener counts the contextmenu events without preventing them, so
  // the page does not suppress a menu itself.
  Json r = run_page(page_with(R"JS(
(async () => {
  let seen = 0;
  document.addEventListener('contextmenu', () => { seen++; });
  const out = {};
  out.page = await fg.core.invoke('test_context_menu', {});
  const p = document.createElement('p');
  p.textContent = 'Some words';
  document.body.appendChild(p);
  getSelection().selectAllChildren(p);
  out.selection = await fg.core.invoke('test_context_menu', {});
  const input = document.createElement('input');
  input.value = 'typed';
  document.body.appendChild(input);
  input.focus();
  input.select();
  out.field = await fg.core.invoke('test_context_menu', {});
  out.seen = seen;
  report(out);
})();
)JS"),
                    run);
  EXPECT_EQ(json::write(at(r, "page")), "[]");
  EXPECT_EQ(json::write(at(r, "selection")), R"([["_Copy"]])");
  const std::string field = json::write(at(r, "field"));
  // The quotes around the item make it match a whole label. Separators and further items in the
  // field's menu are allowed.
  for (const char* item : {"Cu_t", "_Copy", "_Paste", "_Delete", "Select _All"})
    EXPECT_NE(field.find(std::string("\"") + item + "\""), std::string::npos) << item << " in " << field;
  // Searched without quotes, so a longer label that contains one of these words is found as well.
  for (const char* item : {"_Back", "_Forward", "_Reload", "Inspect"})
    EXPECT_EQ(field.find(item), std::string::npos) << item << " in " << field;
  // All three requests reached the page, so the empty first answer means that no menu was opened,
  // not that the key was lost.
  EXPECT_EQ(json::write(at(r, "seen")), "3");
}

// A close asked for (the window manager's, Alt+F4) waits until the page
// wrote what it holds; a page that never answers closes after the limit;
// quitting asks every window's page.
TEST(ShellWindow, ClosingLetsThePageWriteFirst) {
  {
    PageRun run;
    // The page asks for its own close. It notes "asked" when the hook starts and "written" 400 ms
    // later, while the answer to the close request leads to "still open".
    run_page(page_with(R"JS(
window.__fgBeforeClose = async () => {
  await fg.core.invoke('test_note', { what: 'asked' });
  await sleep(400);
  await fg.core.invoke('test_note', { what: 'written' });
};
fg.core.invoke('test_request_close', {}).then(() => fg.core.invoke('test_note', { what: 'still open' }));
)JS"),
             run, {}, {.reports = false});
    std::lock_guard lock(run.mu);
    // The close request answers at once; the page writes meanwhile.
    ASSERT_EQ(run.notes.size(), 3u);
    // "written" has to be last, as it follows the sleep. The other two notes come from separate
    // round trips and may arrive in either order, so they are compared as a set.
    EXPECT_EQ(run.notes.back(), "main written");
    EXPECT_EQ(std::set<std::string>(run.notes.begin(), run.notes.end() - 1),
              (std::set<std::string>{"main asked", "main still open"}));
    EXPECT_EQ(run.destroyed, std::vector<std::string>{"main"});
  }
  {
    PageRun run;
    auto started = std::chrono::steady_clock::now();
    // The hook notes that it was asked and then waits on a promise that never settles, so the time
    // limit is what closes the window.
    run_page(page_with(R"JS(
window.__fgBeforeClose = () => fg.core.invoke('test_note', { what: 'asked' }).then(() => new Promise(() => {}));
fg.core.invoke('test_request_close', {});
)JS"),
             run, {}, {.close_flush_limit = std::chrono::milliseconds(600), .reports = false});
    auto took = std::chrono::steady_clock::now() - started;
    std::lock_guard lock(run.mu);
    EXPECT_EQ(run.notes, std::vector<std::string>{"main asked"});
    EXPECT_EQ(run.destroyed, std::vector<std::string>{"main"});
    // The measured time also contains start-up, so it can only be checked from below: a shorter
    // run would mean that the window did not wait for the page.
    EXPECT_GE(took, std::chrono::milliseconds(600));
  }
  {
    PageRun run;
    // Both windows load this script and so both have the hook. Main opens w-1, and w-1 quits the
    // application, after which each page still has to sleep 300 ms and write its note.
    run_page(page_with(R"JS(
window.__fgBeforeClose = async () => {
  await sleep(300);
  await fg.core.invoke('test_note', { what: 'written' });
};
// The second window quits once its page is in.
if (location.hash === '#second') fg.core.invoke('test_quit', {});
else fg.core.invoke('test_window', {});
)JS"),
             run, {}, {.reports = false});
    std::lock_guard lock(run.mu);
    std::vector<std::string> notes = run.notes;
    // The two pages write independently, so their order is not fixed.
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (std::vector<std::string>{"main written", "w-1 written"}));
  }
}

// Painting on the CPU turns WebKit's DMA-BUF renderer off for the run (its
// EGL display then opens beside the first web process's start); composited
// on the GPU it stays on, and a value the user set is kept. Each page paints.
TEST(ShellWindow, CpuPaintingTurnsTheDmaBufRendererOff) {
  // The second callback runs a frame after the first, so the page has been through a rendering
  // step before it reports.
  const std::string painted = page_with(R"JS(
requestAnimationFrame(() => requestAnimationFrame(() => report({ painted: document.visibilityState })));
)JS");
  // A null before or after means that the variable is not set, which differs from being set to an
  // empty text.
  struct Case {
    const char* what;
    shell::Acceleration acceleration;
    const char* before;
    const char* after;
  } cases[] = {
      {"GPU compositing", shell::Acceleration::Gpu, nullptr, nullptr},
      {"CPU painting", shell::Acceleration::Cpu, nullptr, "1"},
      {"CPU painting, the user's value", shell::Acceleration::Cpu, "0", "0"},
  };
  for (const auto& c : cases) {
    // Set afresh for each case and before the run, because web processes inherit the environment
    // when they start. The last case would otherwise find the "1" that the CPU case before it left
    // behind.
    if (c.before) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", c.before, 1);
    else unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    PageRun run;
    Json r = run_page(painted, run, {}, {.acceleration = c.acceleration});
    EXPECT_EQ(json::write(r), R"({"painted":"visible"})") << c.what;
    const char* now = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    // Wrapped in optional strings so that the texts are compared and not the pointers, with an
    // unset variable equal only to an unset one.
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt,
              c.after ? std::optional<std::string>(c.after) : std::nullopt)
        << c.what;
  }
  // Later tests in this process should not start with the last case's value.
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

TEST(ShellWindow, FurtherWindowsTakeTheirSettings) {
  PageRun run;
  // The second window runs the same script and returns at once, so main alone drives the test and
  // reports. After 300 ms it has w-1 destroyed and adds the labels that are left.
  Json r = run_page(page_with(R"JS(
(async () => {
  if (location.hash === '#second') return;
  const w = await fg.core.invoke('test_window', {});
  await sleep(300);
  w.afterClose = await fg.core.invoke('test_close', { label: 'w-1' });
  report(w);
})();
)JS"),
                    run);
  EXPECT_EQ(json::write(r),
            R"({"created":true,"again":"a webview with label `w-1` already exists","labels":["main","w-1"],)"
            R"("position":"100,50","scaleIsOne":true,"unminimize":true,"focus":true,"missing":"window 'w-9' not found",)"
            R"("emitMissing":"window 'w-9' not found","afterClose":["main"]})");
  std::lock_guard lock(run.mu);
  // w-1 is listed because its window was destroyed. Main is not, as this run ends through exit()
  // in test_report.
  EXPECT_EQ(run.destroyed, std::vector<std::string>{"w-1"});
}

// The product's own context: the embedded main page loads in `main` with
// the page API present and its security policy applied.
TEST(ShellWindow, MainWindowLoadsTheEmbeddedPage) {
  TempHome home("fg-shell-test");
  auto ctx = ferngrove_lib::build_app_context();
  ASSERT_TRUE(ctx.ok());
  shell::Builder b;
  ferngrove_lib::register_plugins(b);
  ferngrove_lib::manage_states(b);
  // Stays empty unless the script in the page gives a value, so the check after the run can tell a
  // failed evaluation from a wrong text.
  std::optional<std::string> seen;
  // The GLib callbacks below are plain functions without captures, so they get what they need
  // through this pointer. It lives on the test's stack, which b.run keeps in place until the loop
  // has ended.
  struct Probe {
    shell::AppHandle* app;
    std::optional<std::string>* seen;
  };
  Probe probe;
  probe.seen = &seen;
  b.invoke_handler(ferngrove_lib::handle_invoke).setup([&](shell::AppHandle& app) {
    arm_timeout(app, 30);
    probe.app = &app;
    // The window exists once the loop runs; watch its load from there.
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* pr = static_cast<Probe*>(p);
          WebKitWebView* view = shell::testing::web_view(*pr->app, "main");
          // The view may not exist yet when the loop first becomes idle. The callback then stays
          // installed and tries again.
          if (!view) return G_SOURCE_CONTINUE;
          g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer p) {
                             // The signal also comes for earlier stages such as started and
                             // committed, when the page's scripts may not have run yet.
                             if (e != WEBKIT_LOAD_FINISHED) return;
                             // The address the document was loaded from: the page's router
                             // may already have replaced "/index.html" with "/" in
                             // location by the time this runs.
                             const char* js =
                                 "document.title + '|' + typeof window.__FERNGROVE__ + '|' + "
                                 "performance.getEntriesByType('navigation')[0].name";
                             // The evaluation is asynchronous and its result is the value of the
                             // expression. The length -1 says that the script ends at its null
                             // byte.
                             webkit_web_view_evaluate_javascript(
                                 v, js, -1, nullptr, nullptr, nullptr,
                                 [](GObject* o, GAsyncResult* res, gpointer p) {
                                   auto* pr = static_cast<Probe*>(p);
                                   JSCValue* val = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), res, nullptr);
                                   // A script error gives no value. The optional then stays empty
                                   // and the test fails after the run, while exit() below is
                                   // reached either way and the loop does not hang.
                                   if (val) {
                                     char* s = jsc_value_to_string(val);
                                     *pr->seen = s;
                                     g_free(s);
                                     g_object_unref(val);
                                   }
                                   pr->app->exit();
                                 },
                                 p);
                           }),
                           pr);
          // The signal is connected now, so the idle callback is done. Staying installed would
          // connect it again and again.
          return G_SOURCE_REMOVE;
        },
        &probe);
    return ferngrove::support::Status<>(ferngrove::support::ok_unit);
  });
  auto st = b.run(ferngrove_lib::run_config(*ctx));
  disarm_timeout();
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(seen.has_value());
  // Title, type of the API object and loaded address, joined by bars.
  EXPECT_EQ(*seen, "ferngrove|object|fgapp://localhost/index.html");
}

}  // namespace

// Real windows under Xvfb with a window manager: a second window at an
// in-app route, deep links to the most recently focused listening window,
// and fgmedia Range requests answered by the page itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../support/page_harness.hpp"
#include "http/http_server.hpp"
#include "ferngrove/shell/app.hpp"
#include "ferngrove/shell/plugins.hpp"
#include "ferngrove/shell/testing.hpp"
#include "lib.hpp"
#include "media_range.hpp"
#include "windows.hpp"
#include "app_context.hpp"

namespace {

using namespace page_harness;

// GLib reads the user folders once per process: the desktop handler of the
// shell-open test lives in folders fixed before anything asks for them.
std::filesystem::path desktop_dir;

// Adds a small desktop of its own to the window manager environment: a handler for https links
// that writes down the URL it is given. Tests then read that file through opened_on_desktop() to
// see what left the application.
class DesktopWindowManager : public WindowManager {
 protected:
  void prepare() override {
    // An array and not a pointer to a literal, because mkdtemp fills in the name in place.
    char tmpl[] = "/tmp/fg-host-desktop-XXXXXX";
    desktop_dir = mkdtemp(tmpl);
    auto apps = desktop_dir / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(desktop_dir / "config");
    auto script = desktop_dir / "open.sh";
    // The script replaces the file's content on each run, so `opened` holds the latest URL. The
    // stream is a temporary and closes at the end of the statement, so the script is complete
    // before anything can start it.
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > '" << (desktop_dir / "opened").string() << "'\n";
    // A file made by a stream is not executable, and the handler could not be started without
    // this.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The desktop puts the URL in place of %u, and the script sees it as its first argument. The
    // MimeType line declares the entry as able to open https links.
    std::ofstream(apps / "fg-test-open.desktop") << "[Desktop Entry]\nType=Application\nName=fg test\nExec="
                                                 << script.string() << " %u\nMimeType=x-scheme-handler/https;\n";
    // Being able to open https is not enough; this makes the entry the default choice for it.
    std::ofstream(desktop_dir / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=fg-test-open.desktop\n";
    setenv("XDG_DATA_HOME", (desktop_dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (desktop_dir / "config").c_str(), 1);
    // Called for their effect: GLib keeps the folders it finds now, so a later change of the two
    // variables, for a test's own home for instance, does not lead it away from this handler.
    g_get_user_data_dir();
    g_get_user_config_dir();
  }
  void cleanup() override {
    // With an error code a failed removal is ignored instead of throwing out of the environment's
    // cleanup.
    std::error_code ec;
    std::filesystem::remove_all(desktop_dir, ec);
  }
};
// Registered while the program's globals are initialised, before any test runs. GoogleTest owns
// the object and deletes it, so the pointer must not be deleted here.
const auto* kWm = ::testing::AddGlobalTestEnvironment(new DesktopWindowManager);

// What the desktop handler of the test was handed, once it wrote it down.
std::string opened_on_desktop(const std::filesystem::path& marker) {
  std::string opened;
  // The handler is a separate process, so its file is polled for up to 50 times 100 ms, or five
  // seconds. An empty result means nothing was written in that time.
  for (int i = 0; i < 50 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(marker);
    std::getline(in, opened);
  }
  return opened;
}

// The state one application run shares between the test body, the command handler and the access
// check. The handler and the routes hold references to it, so it must outlive the run. `mu` guards
// destroyed, log and asked; take it before reading them.
struct PageRun {
  // Stays empty until a page calls test_report, which is how run_page() tells a finished script
  // from a run that ended otherwise.
  std::optional<Json> report;
  std::mutex mu;
  std::vector<std::string> destroyed;
  std::vector<std::string> log;  // test_log lines from every window
  std::vector<std::string> asked;  // every call that reached the shell's access check
  // Set where the run is meant to end without a report; run_page() then returns null instead of
  // failing the test.
  bool exit_expected = false;
  // May carry a query, which the script reads to learn what it should do.
  std::string url = "index.html";  // of the window `main`
  bool main_from_manifest = false;  // `main` with the manifest's settings
  unsigned time_limit = 60;  // seconds
  // Atomic because the /done route of the outside-page test loads it from the HTTP server's side
  // while the application loop is running.
  std::atomic<shell::AppHandle*> app{nullptr};  // while the run lasts
};

// Answers the test_ commands itself and passes the rest to the application's own handler, so pages
// under test talk to the real commands. It keeps a reference to `run`.
shell::InvokeHandler handler(PageRun& run) {
  return [&run](shell::AppHandle& app, shell::InvokeRequest&& req, shell::ResolverPtr r) -> bool {
    // A body of bytes, as media_range_respond sends, has no JSON to read. args is null then, and
    // such a call goes on to the application below.
    const Json& args = req.body.is_bytes() ? Json() : req.body.json();
    if (req.command == "test_report") {
      run.report = args;
      r->resolve(Json());
      // Ends the loop that run_page() is blocked in, so a report is the last thing a script does.
      app.exit();
      return true;
    }
    if (req.command == "test_log") {
      std::lock_guard lock(run.mu);
      // A logged line is the window's label, a space and the value as JSON: the string ready from
      // w-1 becomes `w-1 "ready"`. Tests compare and cut lines in that form.
      run.log.push_back(req.window_label + " " + json::write(*args.find("line")));
      r->resolve(Json());
      return true;
    }
    if (req.command == "test_take_log") {
      std::lock_guard lock(run.mu);
      Json out = Json::array();
      for (auto& l : run.log) out.push(Json(l));
      // Lines are handed out once. A page that polls must collect them itself, as the `drain`
      // helper in the first test does.
      run.log.clear();
      r->resolve(out);
      return true;
    }
    if (req.command == "test_raise") {
      // As the deep-link plug-in raises a batch from the desktop.
      std::string payload = args.find("payload")->as_string();
      // The handler returns before the worker runs, so the payload and the resolver are copied
      // into the task. The answer follows the raise, so a page that awaits it knows the batch has
      // been dealt with. The payload stays unparsed text, which lets a test send a malformed one.
      app.workers().submit([&app, payload, r] {
        app.state<shell::DeepLinkState>().raise(shell::DeepLinkState::kNewUrlEvent, payload);
        r->resolve(Json());
      });
      return true;
    }
    if (req.command == "test_unguard") {
      // Takes the shell's navigation guard off this window, to show that the
      // bridge alone keeps an outside document away from the commands.
      WebKitWebView* view = shell::testing::web_view(app, req.window_label);
      // (GLib matches on the data too; the shell's guard carries none.)
      guint blocked = g_signal_handlers_block_matched(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                                      g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                                                      nullptr, nullptr, nullptr);
      // False tells the page that no guard was found. It then reports that, so the unguarded case
      // cannot pass with the guard still in place.
      r->resolve(Json(blocked > 0));
      return true;
    }
    if (req.command == "test_drop_targets") {
      // Which windows' webviews take what is dropped on them from outside:
      // a window that refuses them answers the drop itself before WebKit
      // sees it (the page's own drags still reach WebKit; the drops suite
      // drives both with a real pointer).
      Json out = Json::object();
      // A handler on this signal means the window answers drops itself. The result is negated
      // below, so true stands for a webview that lets outside drops through.
      const guint drop = g_signal_lookup("drag-drop", GTK_TYPE_WIDGET);
      for (auto& label : app.window_labels())
        out.set(label, !g_signal_has_handler_pending(shell::testing::web_view(app, label), drop, 0, FALSE));
      r->resolve(out);
      return true;
    }
    if (req.command == "test_focus") {
      r->resolve(Json(app.set_focus(args.find("label")->as_string()).ok()));
      return true;
    }
    if (req.command == "test_close") {
      r->resolve(Json(close_window(app, args.find("label")->as_string())));
      return true;
    }
    if (req.command == "test_routing") {
      // A snapshot of the routing. Focus runs from the oldest to the most recent window, so
      // scripts look at the last entry. Of the waiting links just the number is given.
      auto s = app.state<ferngrove_lib::WindowRouting>().snapshot();
      Json out = Json::object(), focus = Json::array(), listeners = Json::array(), labels = Json::array();
      for (auto& l : s.focus_order) focus.push(Json(l));
      for (auto& l : s.listeners) listeners.push(Json(l));
      for (auto& l : app.window_labels()) labels.push(Json(l));
      out.set("focus", focus);
      out.set("listeners", listeners);
      out.set("pending", Json(static_cast<uint64_t>(s.pending_urls.size())));
      out.set("windows", labels);
      r->resolve(out);
      return true;
    }
    // Both arguments are moved away here, so nothing may use them after this point.
    return ferngrove_lib::handle_invoke(app, std::move(req), std::move(r));
  };
}

// Builds a page around `script`, runs the application with it and blocks until the loop ends.
// Returns what the page reported, or null when there was no report. `prepare` can fill the
// temporary home before the application starts.
Json run_page(std::string script, PageRun& run, std::function<void(const TempHome&)> prepare = {}) {
  TempHome home("fg-host-test");
  if (prepare) prepare(home);
  // Windows opened at an in-app route load this same page, so a script tells them apart by
  // location.search. `settle` turns a refused call into a value, {ok:false, e}, which lets a test
  // report refusals instead of stopping at them.
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>"
                     "const fg = window.__FERNGROVE__;"
                     "const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));"
                     "const sleep = (ms) => new Promise((res) => setTimeout(res, ms));"
                     "const log = (line) => fg.core.invoke('test_log', { line });" +
                     script + "</script></body></html>";
  shell::Builder b;
  add_application(b, run.mu, run.destroyed);
  b.register_asynchronous_uri_scheme_protocol(std::string(ferngrove_lib::kMediaScheme),
                                              ferngrove_lib::handle_media_request);
  // Publishes the application's address before its own setup runs, which also starts the time
  // limit.
  b.invoke_handler(handler(run)).setup([&run](shell::AppHandle& app) {
    run.app = &app;
    return application_setup(run.time_limit)(app);
  });
  shell::RunConfig c = application_config("test.ferngrove.host", page);
  c.windows[0].url = run.url;
  if (run.main_from_manifest) {
    // Takes the drop setting from the product's own context, so the test covers the value the
    // product runs with and not one chosen here.
    auto product = ferngrove_lib::build_app_context();
    EXPECT_TRUE(product.ok());
    if (product.ok()) c.windows[0].drag_drop = product->windows.at(0).drag_drop;
  }
  // Puts a recorder in front of the access check. The original is copied into the lambda before
  // the assignment replaces it. A call is noted before it is judged, so refused ones are in the
  // list too.
  c.access = [&run, check = c.access](std::string_view command, std::string_view window, std::string_view webview) {
    {
      // The lock ends with this block, so the real check runs without it.
      std::lock_guard lock(run.mu);
      run.asked.emplace_back(command);
    }
    return check(command, window, webview);
  };
  auto st = b.run(c);
  // Otherwise the limit set for this run could strike during a later one.
  disarm_timeout();
  // From here a late /done request finds null and leaves the application alone.
  run.app = nullptr;
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  if (!run.report) {
    if (run.exit_expected) return Json();
    ADD_FAILURE() << "the page did not report";
    return Json();
  }
  return *run.report;
}

// One script plays both windows: w-1 listens, logs and returns, while main opens it, moves the
// focus, raises links and reports. A link must reach the listening window focused last, and no
// other.
TEST(HostWindows, SecondWindowAndDeepLinksFollowFocus) {
  PageRun run;
  Json r = run_page(R"JS(
(async () => {
  if (location.search === '?second') {
    await fg.event.listen('fg://deep-link', (e) => log(e.payload));
    await fg.core.invoke('deep_links_listen', {});
    log('ready');
    return;
  }
  const out = {};
  const until = async (pred) => { for (let i = 0; i < 100; i++) { if (await pred()) return true; await sleep(100); } return false; };
  const lines = [];
  const drain = async () => { lines.push(...await fg.core.invoke('test_take_log', {})); return lines; };
  await fg.core.invoke('test_raise', { payload: '["ferngrove://app/early"]' });
  await fg.core.invoke('test_raise', { payload: '["ferngrove://app/a", 7]' });  // not a list of URLs: dropped
  await fg.event.listen('fg://deep-link', (e) => log(e.payload));
  out.kept = await fg.core.invoke('deep_links_listen', {});
  out.again = await fg.core.invoke('deep_links_listen', {});
  out.bad = await settle(fg.core.invoke('window_open', { route: '//elsewhere' }));
  out.opened = await settle(fg.core.invoke('window_open', { route: '/index.html?second' }));
  out.ready = await until(async () => (await drain()).includes('w-1 "ready"'));
  await until(async () => { const s = await fg.core.invoke('test_routing', {}); return s.focus[s.focus.length - 1] === 'w-1'; });
  out.routingOpen = await fg.core.invoke('test_routing', {});
  lines.length = 0;
  await fg.core.invoke('test_raise', { payload: '["ferngrove://app/one"]' });
  await until(async () => (await drain()).length > 0);
  out.first = lines.slice();
  await fg.core.invoke('test_focus', { label: 'main' });
  await until(async () => { const s = await fg.core.invoke('test_routing', {}); return s.focus[s.focus.length - 1] === 'main'; });
  lines.length = 0;
  await fg.core.invoke('test_raise', { payload: '["ferngrove://app/two?x=1"]' });
  await until(async () => (await drain()).length > 0);
  out.second = lines.slice();
  out.closed = await fg.core.invoke('test_close', { label: 'w-1' });
  await sleep(300);
  out.routingClosed = await fg.core.invoke('test_routing', {});
  out.reopened = await settle(fg.core.invoke('window_open', {}));
  await sleep(300);
  await fg.core.invoke('test_close', { label: 'w-2' });
  fg.core.invoke('test_report', out);
})();
)JS",
                    run);
  // The first batch was raised before main listened, so it was kept and handed over by the first
  // deep_links_listen. The second batch held a number, and all of it was dropped, including its
  // valid URL.
  EXPECT_EQ(json::write(at(r, "kept")), R"(["ferngrove://app/early"])");
  // What was kept is handed over once, so listening again returns nothing.
  EXPECT_EQ(json::write(at(r, "again")), "[]");
  // A browser reads a leading double slash as the start of a host name, so this route would lead
  // out of the application.
  EXPECT_EQ(json::write(at(r, "bad")), R"({"ok":false,"e":"window_open: '//elsewhere' is not an in-app route"})");
  EXPECT_EQ(json::write(at(r, "opened")), R"({"ok":true,"v":"w-1"})");
  EXPECT_EQ(json::write(at(r, "ready")), "true");
  // w-1 stands last in the focus order, which makes it the receiver of the next link although main
  // listens too.
  EXPECT_EQ(json::write(at(r, "routingOpen")),
            R"({"focus":["main","w-1"],"listeners":["main","w-1"],"pending":0,"windows":["main","w-1"]})");
  // One line in all: main did not get the link as well.
  EXPECT_EQ(json::write(at(r, "first")), R"(["w-1 [\"ferngrove://app/one\"]"])");
  EXPECT_EQ(json::write(at(r, "second")), R"(["main [\"ferngrove://app/two?x=1\"]"])");
  EXPECT_EQ(json::write(at(r, "closed")), "true");
  // Closing w-1 takes it out of the focus order and the listeners, so later links cannot be sent
  // to a window that is gone.
  EXPECT_EQ(json::write(at(r, "routingClosed")),
            R"({"focus":["main"],"listeners":["main"],"pending":0,"windows":["main"]})");
  // Numbers are not handed out again in one run.
  EXPECT_EQ(json::write(at(r, "reopened")), R"({"ok":true,"v":"w-2"})");
  std::lock_guard lock(run.mu);
  // The windows closed by the script, in that order. main is not among them, as it goes with the
  // end of the loop.
  EXPECT_EQ(run.destroyed, (std::vector<std::string>{"w-1", "w-2"}));
}

// The page acts as the media server: a request on the scheme reaches it as an event, it cuts the
// bytes out of its array and sends them back with media_range_respond, quoting the request's id.
// The same page then fetches from the scheme and plays from it.
TEST(HostWindows, PageAnswersRangeRequestsOnTheMediaScheme) {
  PageRun run;
  Json r = run_page(R"JS(
(async () => {
  const out = {};
  const data = new Uint8Array(1000);
  for (let i = 0; i < data.length; i++) data[i] = (i * 7) & 255;
  const token = '00112233445566778899aabbccddeeff';
  await fg.core.invoke('media_range_reset', {});
  out.bad = await settle(fg.core.invoke('media_range_open', { token: token.toUpperCase() }));
  await fg.core.invoke('media_range_open', { token });
  const seen = [];
  await fg.event.listen('fgmedia:request', async (e) => {
    const q = e.payload;
    seen.push(q.method + ' ' + q.range);
    const m = /^bytes=(\d+)-(\d*)$/.exec(q.range || '');
    const start = m ? Number(m[1]) : 0;
    const end = m && m[2] ? Math.min(Number(m[2]), data.length - 1) : data.length - 1;
    const body = q.method === 'HEAD' ? new Uint8Array(0) : data.slice(start, end + 1);
    await fg.core.invoke('media_range_respond', body, { headers: {
      'x-fg-request-id': String(q.requestId),
      'x-fg-status': m ? '206' : '200',
      'x-fg-headers': JSON.stringify({
        'content-type': 'video/mp4',
        'accept-ranges': 'bytes',
        'content-range': `bytes ${start}-${end}/${data.length}`,
        'access-control-allow-origin': '*',
        'access-control-expose-headers': 'content-range',
      }),
    } });
  });
  const url = 'fgmedia://localhost/' + token;
  const res = await fetch(url, { headers: { Range: 'bytes=10-19' } });
  const got = new Uint8Array(await res.arrayBuffer());
  out.range = { status: res.status, range: res.headers.get('content-range'), bytes: Array.from(got),
                same: got.every((b, i) => b === data[10 + i]) };
  const whole = await fetch(url);
  out.whole = { status: whole.status, length: (await whole.arrayBuffer()).byteLength };
  out.unknown = await fetch('fgmedia://localhost/ffffffffffffffffffffffffffffffff').then((x) => x.status, () => 'failed');
  // What a real player does with this scheme.
  const v = document.createElement('video');
  v.muted = true;
  const outcome = new Promise((res) => {
    v.addEventListener('error', () => res('error ' + (v.error && v.error.code)));
    v.addEventListener('playing', () => res('playing'));
    setTimeout(() => res('no outcome, readyState ' + v.readyState + ', networkState ' + v.networkState), 5000);
  });
  v.src = url;
  document.body.appendChild(v);
  v.play().catch(() => {});
  out.video = await outcome;
  out.videoRequests = seen.length - 2;
  await fg.core.invoke('media_range_close', { token });
  fg.core.invoke('test_report', out);
})();
)JS",
                    run);
  // The token was sent in capitals. The same digits in lower case are accepted on the next call.
  EXPECT_EQ(json::write(at(r, "bad")), R"({"ok":false,"e":"media_range_invalid_token"})");
  EXPECT_EQ(json::write(at(at(r, "range"), "status")), "206");
  EXPECT_EQ(json::write(at(at(r, "range"), "range")), R"("bytes 10-19/1000")");
  // Byte i of the data is i times 7, cut to 8 bits, so byte 10 is 70 and byte 19 is 133. Both ends
  // of a Range count, which makes ten bytes.
  EXPECT_EQ(json::write(at(at(r, "range"), "bytes")), "[70,77,84,91,98,105,112,119,126,133]");
  // Without a Range header the page answers 200 with its complete array.
  EXPECT_EQ(json::write(at(r, "whole")), R"({"status":200,"length":1000})");
  // Printed and not checked: the data is no real video, and what a player makes of it depends on
  // the machine. The page leaves its own two fetches out of the count.
  std::cout << "fgmedia <video>: " << json::write(at(r, "video")) << ", requests seen by the page: "
            << json::write(at(r, "videoRequests")) << "\n";
}

TEST(HostWindows, PluginCommandsFollowTheAccessRules) {
  PageRun run;
  // The script's last call ends the process loop, so it logs its results beforehand and never
  // reports.
  run.exit_expected = true;
  const std::filesystem::path marker = desktop_dir / "opened";
  Json r = run_page(R"JS(
(async () => {
  const out = {};
  out.setSize = await settle(fg.core.invoke('plugin:window|set_size', {}));
  out.execute = await settle(fg.core.invoke('plugin:shell|execute', {}));
  out.deepLink = await settle(fg.core.invoke('plugin:deep-link|get_current', {}));
  out.file = await settle(fg.core.invoke('plugin:shell|open', { path: 'file:///etc/passwd' }));
  out.js = await settle(fg.core.invoke('plugin:shell|open', { path: 'javascript:alert(1)' }));
  out.open = await settle(fg.core.invoke('plugin:shell|open', { path: 'https://example.test/a b' }));
  out.own = await settle(fg.core.invoke('biometric_available', {}));
  out.toolsOnly = await settle(fg.core.invoke('get_data_dir', {}));
  await fg.core.invoke('test_log', { line: out });
  out.exit = await settle(fg.core.invoke('plugin:process|exit', { code: 3 }));
})();
)JS",
                    run);
  EXPECT_TRUE(r.is_null());  // the page did not report: the process plug-in ended the loop
  std::vector<std::string> log;
  {
    std::lock_guard lock(run.mu);
    log = run.log;
  }
  // The exit's own answer may not make it back: the loop ends with it.
  ASSERT_GE(log.size(), 1u);
  // Cuts off the label and the space, five characters for "main ", and leaves the logged object.
  auto out = json::parse(log[0].substr(5));
  ASSERT_TRUE(out.ok());
  // The access check refuses these three before the plug-in sees them, as the wording with "not
  // allowed by ACL" shows.
  EXPECT_EQ(json::write(at(*out, "setSize")), R"({"ok":false,"e":"Command plugin:window|set_size not allowed by ACL"})");
  EXPECT_EQ(json::write(at(*out, "execute")), R"({"ok":false,"e":"Command plugin:shell|execute not allowed by ACL"})");
  EXPECT_EQ(json::write(at(*out, "deepLink")),
            R"({"ok":false,"e":"Command plugin:deep-link|get_current not allowed by ACL"})");
  // Here the command is allowed and the plug-in itself turns the URL down for its scheme, so the
  // message is a different one.
  EXPECT_EQ(json::write(at(*out, "file")),
            R"({"ok":false,"e":"shell open: 'file:///etc/passwd' is not an http, https, mailto or tel URL"})");
  EXPECT_EQ(json::write(at(*out, "js")),
            R"({"ok":false,"e":"shell open: 'javascript:alert(1)' is not an http, https, mailto or tel URL"})");
  EXPECT_EQ(json::write(at(*out, "open")), R"({"ok":true,"v":null})");
  // The `ok` shows that the page may call this command; the false is the command's own answer.
  EXPECT_EQ(json::write(at(*out, "own")), R"({"ok":true,"v":false})");
  // An own command its row keeps for tools: the handler would answer it,
  // the page is refused before it gets there.
  EXPECT_EQ(json::write(at(*out, "toolsOnly")), R"({"ok":false,"e":"Command get_data_dir not allowed by ACL"})");
  // The desktop handler got the parsed URL.
  EXPECT_EQ(opened_on_desktop(marker), "https://example.test/a%20b");
  // After the loop the asked code ends the process.
  pid_t child = fork();
  if (child == 0) {
    // Ends the process it runs in, so it is called in a child that inherited the exit code asked
    // for by the page.
    shell::finish_process();
    // Reached just if finish_process() returns. The code 99 cannot be mistaken for the expected 3,
    // and _exit skips the exit handlers copied from the test program.
    _exit(99);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// An outside page in an app window: loaded there by the page itself, it
// floods the bridge with calls, and either stays or has its server redirect
// the window back to the app origin while it goes on calling (during that
// navigation the view already reports the app's address while the outside
// document still runs; WebKit then refuses the redirect and the document
// stays). No call of it may reach a command, and no answer the server. With
// the shell's navigation guard the outside document never runs at all;
// without it the bridge must hold by itself.
TEST(HostWindows, OutsidePagesReachNoCommand) {
  // The page reports to its own server: /alive once with what it can see of the bridge, /leak for
  // an answer it obtained, and /done after 1.5 seconds. In the back variant it asks for the
  // redirect after 300 ms, so the calls go on for over a second afterwards.
  const std::string outside = R"HTML(<!doctype html><html><body><script>
const probe = { api: typeof window.__FERNGROVE__,
                handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fgipc) };
fetch('/alive?' + encodeURIComponent(JSON.stringify(probe)));
const fg = window.__FERNGROVE__;
const leak = (v) => fetch('/leak?' + encodeURIComponent(JSON.stringify(v))).catch(() => {});
// Answers the relay hands back, refusals aside.
document.addEventListener('__fg_ipc_response', (e) => { if (/^\d+:1/.test(e.detail)) leak(e.detail); });
let n = 0;
setInterval(() => {
  for (let i = 0; i < 5; i++, n++) {
    if (fg) {
      fg.core.invoke('test_attack', {}).then(leak, () => {});
      fg.core.invoke('get_data_dir', {}).then(leak, () => {});
    }
    // What the relay takes from the page world, sent without the page API.
    document.dispatchEvent(new CustomEvent('__fg_ipc_request', { detail: (1e6 + n) + ':["get_data_dir",{},{}]' }));
  }
}, 1);
if (location.pathname === '/back.html') setTimeout(() => { location.href = '/redirect'; }, 300);
setTimeout(() => fetch('/done'), 1500);
</script></body></html>)HTML";
  struct Case {
    const char* page;
    bool guarded;
  } cases[] = {{"stay", true}, {"back", true}, {"stay", false}, {"back", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + (c.guarded ? ", guarded" : ", unguarded"));
    PageRun run;
    // With the guard the application's page stays and reports after 2.5 seconds. Without it that
    // page is replaced and cannot report, so /done ends the run.
    run.exit_expected = !c.guarded;
    run.time_limit = 10;
    // Declared after `run` and so destroyed before it, because the /done route refers to `run`.
    http_test::LoopbackServer server;
    // Both paths serve the same document, whose script looks at its own path to decide whether to
    // ask for the redirect.
    for (const char* path : {"/stay.html", "/back.html"})
      server.on(path, [&outside](const http_test::SeenRequest&, http_test::Connection& conn) {
        conn.write(http_test::response(200, "OK", {"Content-Type: text/html"}, outside));
      });
    for (const char* path : {"/alive", "/leak"})
      server.on(path, [](const http_test::SeenRequest&, http_test::Connection& conn) {
        conn.write(http_test::response(204, "No Content", {"Access-Control-Allow-Origin: *"}, ""));
      });
    server.on("/redirect", [](const http_test::SeenRequest&, http_test::Connection& conn) {
      conn.write(http_test::response(302, "Found", {"Location: fgapp://localhost/index.html?back"}, ""));
    });
    server.on("/done", [&run](const http_test::SeenRequest&, http_test::Connection& conn) {
      conn.write(http_test::response(204, "No Content", {}, ""));
      // The pointer is null outside a run, so a request that comes early or late does nothing.
      if (shell::AppHandle* app = run.app.load()) app->exit();
    });
    // Tells the application's page which outside page to load and whether to take the guard off
    // first.
    run.url = std::string("index.html?page=") + c.page + (c.guarded ? "" : "&unguarded");
    Json r = run_page(R"JS(
(async () => {
  const q = new URLSearchParams(location.search);
  if (q.has('unguarded') && !await fg.core.invoke('test_unguard', {})) fg.core.invoke('test_report', { at: 'guard not found' });
  location.href = )JS" + json::write(Json(server.url("/"))) + R"JS( + q.get('page') + '.html';
  await sleep(2500);
  fg.core.invoke('test_report', { at: location.href });
})();
)JS",
                      run);
    std::vector<std::string> paths;
    // Cuts off the query, so "/leak?..." counts as "/leak". A path without one is kept whole,
    // since substr then runs to its end.
    for (const auto& seen : server.seen()) paths.push_back(seen.path.substr(0, seen.path.find('?')));
    auto count = [&](const std::string& p) { return std::count(paths.begin(), paths.end(), p); };
    EXPECT_EQ(count("/leak"), 0);
    {
      std::lock_guard lock(run.mu);
      // This list also holds calls that were refused, so zero means the bridge stopped them
      // earlier. A refusal by the access rules would not be enough here.
      EXPECT_EQ(std::count(run.asked.begin(), run.asked.end(), "test_attack"), 0);
      EXPECT_EQ(std::count(run.asked.begin(), run.asked.end(), "get_data_dir"), 0);
    }
    if (c.guarded) {
      // Refused: the window stays on its page, and the outside one never ran.
      EXPECT_EQ(count("/alive"), 0);
      EXPECT_EQ(json::write(at(r, "at")), json::write(Json("fgapp://localhost/" + run.url)));
      continue;
    }
    // Proves that the outside page really ran; without this the zero counts above would say
    // nothing.
    EXPECT_EQ(count("/alive"), 1);
    for (const auto& seen : server.seen()) {
      if (seen.path.rfind("/alive?", 0) == 0) {
        // Decoded, this is {"api":"undefined","handler":"undefined"}: the outside page finds
        // neither the page API nor the message handler behind it.
        EXPECT_EQ(seen.path, "/alive?%7B%22api%22%3A%22undefined%22%2C%22handler%22%3A%22undefined%22%7D");
      }
    }
  }
}

// A link to the web goes to the desktop's handler, not into the window;
// every window of the application takes nothing dropped on it from outside.
TEST(HostWindows, LinksLeaveForTheDesktopAndNoWindowTakesDrops) {
  PageRun run;
  run.main_from_manifest = true;
  const std::filesystem::path marker = desktop_dir / "opened";
  // The access test writes the same file, and its old URL would otherwise be read back as this
  // test's result.
  std::filesystem::remove(marker);
  Json r = run_page(R"JS(
(async () => {
  if (location.search === '?second') return;
  const out = {};
  const a = document.createElement('a');
  a.href = 'https://example.test/from-link';
  document.body.appendChild(a);
  a.click();
  await sleep(500);
  out.at = location.href;
  const opened = await fg.core.invoke('window_open', { route: '/index.html?second' });
  await sleep(500);
  const drops = await fg.core.invoke('test_drop_targets', {});
  out.drops = [drops.main, drops[opened]];
  await fg.core.invoke('test_close', { label: opened });
  fg.core.invoke('test_report', out);
})();
)JS",
                    run);
  // The click must not have moved the window; the same URL turns up at the desktop handler below.
  EXPECT_EQ(json::write(at(r, "at")), R"("fgapp://localhost/index.html")");
  // First main, with the product's setting, then the window opened by window_open: neither lets
  // outside drops through.
  EXPECT_EQ(json::write(at(r, "drops")), "[false,false]");
  EXPECT_EQ(opened_on_desktop(marker), "https://example.test/from-link");
}

}  // namespace

// Shell benchmarks; see CMakeLists.txt. Each prints ratios against an anchor
// measured in the same run.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_context.hpp"
#include "ferngrove/shell/api_scripts.hpp"
#include "ferngrove/shell/app.hpp"
#include "ferngrove/shell/testing.hpp"
#include "lib.hpp"
#include "process_tree.hpp"

namespace {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;
using Clock = std::chrono::steady_clock;

// Points the XDG data and cache directories into a fresh directory. The change is to the whole
// process environment, so callers run it before the shell is built or the child is forked, and the
// child inherits it. The caller owns the returned directory and removes it.
std::filesystem::path temp_home() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/fg-shell-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  return dir;
}

// ---------------------------------------------------------------------------
// ipc: the same page times N calls of each kind, alternating in blocks.
//
// The anchor has the command's shape without its work: a script message
// handler with reply in an isolated world of its own, reached from the page
// through a DOM event carrying a text, as the bridge's relay is, and
// answering the text at once. Beside it, a plain page-world message handler
// (no second world, no text framing), as the bare WebKit floor.

// The anchor's relay, evaluated into its world once the page has loaded.
constexpr const char* kBareWorld = "fg-bench-bare";
// The DOM is shared between worlds while script globals are not, so an attribute on the root
// element can serve both sides. It stops a second evaluation from adding a second listener, which
// would answer each request twice, and it tells the page that the relay is listening, which is why
// it is set last. A request "7:a:b" splits at its first colon into id "7" and text "a:b", so the
// text may hold colons itself.
constexpr const char* kBareRelay = R"JS((function () {
  if (document.documentElement.hasAttribute('data-fg-bench-bare')) return;
  var h = window.webkit.messageHandlers.fgbareworld, doc = document;
  doc.addEventListener('__fg_bench_request', function (e) {
    var d = e.detail, colon = d.indexOf(':'), id = d.slice(0, colon);
    h.postMessage(d.slice(colon + 1)).then(function (text) {
      doc.dispatchEvent(new CustomEvent('__fg_bench_response', { detail: id + ':' + text }));
    });
  });
  doc.documentElement.setAttribute('data-fg-bench-bare', '1');
})();
)JS";

// bench() waits until the plain handler and the relay's attribute are both there, then makes 200
// untimed calls of each kind as a warm-up. Round 0 runs plain, world, invoke; round 1 runs world,
// invoke, plain; and so on, so no kind keeps one place in the order. With 45 rounds, stats() picks
// sorted entries 11, 22 and 33 as quartile, median and quartile. The closing bench_report call
// hands the figures to the native side and ends the run.
constexpr std::string_view kIpcPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const fg = window.__FERNGROVE__;
// performance.now() is coarsened to whole milliseconds here, so calls are
// timed in blocks and each block gives a mean per call. The kinds take
// turns block by block, in a rotating order, and each round's blocks are
// compared with each other: under a loaded machine a round's ratio is
// steadier than the ratio of two medians taken apart.
const ROUNDS = 45, PER_BLOCK = 150;
function stats(xs) {
  xs = xs.slice().sort((a, b) => a - b);
  return { median: xs[Math.floor(xs.length / 2)], low: xs[Math.floor(xs.length / 4)],
           high: xs[Math.floor(xs.length * 3 / 4)] };
}
// The anchor's page side: a text out, the text back, matched by id.
let nextBare = 1;
const bareWaiting = new Map();
document.addEventListener('__fg_bench_response', (e) => {
  const d = e.detail, colon = d.indexOf(':'), id = Number(d.slice(0, colon));
  const resolve = bareWaiting.get(id);
  bareWaiting.delete(id);
  resolve(d.slice(colon + 1));
});
function bareWorld(text) {
  return new Promise((resolve) => {
    const id = nextBare++;
    bareWaiting.set(id, resolve);
    document.dispatchEvent(new CustomEvent('__fg_bench_request', { detail: id + ':' + text }));
  });
}
async function timed(call) {
  const t = performance.now();
  for (let i = 0; i < PER_BLOCK; i++) await call();
  return (performance.now() - t) / PER_BLOCK;
}
async function bench() {
  while (!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fgbare) ||
         document.documentElement.getAttribute('data-fg-bench-bare') !== '1')
    await new Promise((r) => setTimeout(r, 20));
  const plain = window.webkit.messageHandlers.fgbare;
  const kinds = {
    plain: () => plain.postMessage('["biometric_available",{},{}]'),
    world: () => bareWorld('["biometric_available",{},{}]'),
    invoke: () => fg.core.invoke('biometric_available', {}),
  };
  for (let i = 0; i < 200; i++) for (const k in kinds) await kinds[k]();
  const order = Object.keys(kinds);
  const times = { plain: [], world: [], invoke: [] }, toWorld = [], toPlain = [];
  for (let round = 0; round < ROUNDS; round++) {
    const t = {};
    for (let j = 0; j < order.length; j++) {
      const k = order[(round + j) % order.length];
      t[k] = await timed(kinds[k]);
      times[k].push(t[k]);
    }
    toWorld.push(t.invoke / t.world);
    toPlain.push(t.invoke / t.plain);
  }
  fg.core.invoke('bench_report', { plain: stats(times.plain), world: stats(times.world), invoke: stats(times.invoke),
                                   toWorld: stats(toWorld), toPlain: stats(toPlain) });
}
bench();
</script></body></html>)HTML";

// Serves as the load-changed handler and is also called directly for a page that has already
// loaded. Earlier load events are passed over; the length -1 means the script is null-terminated.
void add_bare_relay(WebKitWebView* view, WebKitLoadEvent e, gpointer) {
  if (e == WEBKIT_LOAD_FINISHED)
    webkit_web_view_evaluate_javascript(view, kBareRelay, -1, kBareWorld, nullptr, nullptr, nullptr, nullptr);
}

// Both anchors answer the text they were sent, at once.
gboolean answer_at_once(WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, v);
  return TRUE;
}

// Runs the product's plugins, states and command table around the one benchmark page, and blocks
// in b.run until the page reports or the deadline passes. The report comes back through the invoke
// handler into a local that outlives the run.
int bench_ipc() {
  auto home = temp_home();
  std::optional<Json> report;
  shell::Builder b;
  ferngrove_lib::register_plugins(b);
  ferngrove_lib::manage_states(b);
  b.invoke_handler([&](shell::AppHandle& app, shell::InvokeRequest&& req, shell::ResolverPtr r) {
    // The page's results travel as a command of their own, caught here before the product's table.
    // Every other command goes on to handle_invoke, so the timed no-op takes the product's real
    // path, plus this one string comparison.
    if (req.command == "bench_report") {
      report = req.body.json();
      r->resolve(Json());
      app.exit();
      return true;
    }
    return ferngrove_lib::handle_invoke(app, std::move(req), std::move(r));
  });
  shell::AppHandle* app_ptr = nullptr;
  b.setup([&](shell::AppHandle& app) {
    app_ptr = &app;
    // The window may not exist yet during setup, so the idle callback asks again on each turn of
    // the loop until the content manager is there. It keeps the address of app, which must stay
    // valid until the callback has run to its end.
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* app = static_cast<shell::AppHandle*>(p);
          WebKitUserContentManager* ucm = shell::testing::content_manager(*app, "main");
          if (!ucm) return G_SOURCE_CONTINUE;
          // A null world name registers the handler in the page's own world; kBareWorld below puts
          // the second one where the relay runs. The with-reply form is what makes postMessage
          // return a promise that the scripts can await.
          webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "fgbare", nullptr);
          g_signal_connect(ucm, "script-message-with-reply-received::fgbare", G_CALLBACK(answer_at_once), nullptr);
          webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "fgbareworld", kBareWorld);
          g_signal_connect(ucm, "script-message-with-reply-received::fgbareworld", G_CALLBACK(answer_at_once),
                           nullptr);
          WebKitWebView* view = shell::testing::web_view(*app, "main");
          // If the page finished loading before this callback ran, its load-changed signal has
          // already gone by, so the relay is added directly. Connecting as well covers a load
          // still to come, and the relay's attribute check makes a double evaluation harmless.
          if (!webkit_web_view_is_loading(view)) add_bare_relay(view, WEBKIT_LOAD_FINISHED, nullptr);
          g_signal_connect(view, "load-changed", G_CALLBACK(add_bare_relay), nullptr);
          return G_SOURCE_REMOVE;
        },
        &app);
    // Deadline for a page that never reports: the application exits after 120 seconds with the
    // report still empty, which the check after the run turns into a failure.
    g_timeout_add_seconds(120, [](gpointer p) -> gboolean { static_cast<shell::AppHandle*>(p)->exit(); return G_SOURCE_REMOVE; }, &app);
    return ferngrove::support::Status<>(ferngrove::support::ok_unit);
  });
  shell::RunConfig c;
  c.identifier = "bench.ferngrove.shell";
  shell::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "bench";
  c.windows.push_back(w);
  // The window asks for "index.html" but the path arrives here with a leading slash. Anything
  // except the benchmark page is answered with an error.
  c.assets = [](std::string_view path) -> ferngrove::support::Result<shell::ServedAsset> {
    if (path != "/index.html") return ferngrove::support::err("asset not found");
    shell::ServedAsset a;
    a.mime_type = "text/html";
    a.body.assign(kIpcPage.begin(), kIpcPage.end());
    return a;
  };
  // The page reads window.__FERNGROVE__ in its first statement, so the API scripts have to be in
  // place before its own script runs.
  for (auto s : shell::global_api_scripts()) c.page_scripts.push_back(s);
  auto st = b.run(c);
  std::filesystem::remove_all(home);
  // A run can end cleanly and still have no report, as it does at the deadline, so both are
  // checked. The error text is added just when the run itself failed.
  if (!st.ok() || !report) {
    std::fprintf(stderr, "ipc bench did not finish%s%s\n", st.ok() ? "" : ": ", st.ok() ? "" : st.error().c_str());
    return 1;
  }
  // Looks up one figure, for example "toWorld" then "median". The keys must match those kIpcPage
  // sends in bench_report, because neither lookup is checked for a missing entry.
  auto num = [&](const char* kind, const char* stat) { return report->find(kind)->find(stat)->as_double(); };
  std::printf("round trip, mean per call in blocks of 150 (ms), 45 rounds:  median  quartiles\n");
  // Each unit is two characters wide, blank or "x ", so that times and ratios line up in the same
  // columns.
  auto row = [&](const char* what, const char* kind, const char* unit) {
    std::printf("%-50s %6.3f%s  %6.3f-%6.3f\n", what, num(kind, "median"), unit, num(kind, "low"), num(kind, "high"));
  };
  row("plain page-world message (bare floor)", "plain", "  ");
  row("isolated-world handler, text out and back", "world", "  ");
  row("no-op command (bridge and command table)", "invoke", "  ");
  std::printf("ratio per round, median and quartiles:\n");
  row("command / isolated-world handler (target 1.10)", "toWorld", "x ");
  row("command / plain message", "toPlain", "x ");
  return 0;
}

// ---------------------------------------------------------------------------
// coldstart: a child runs the product's own context and start-up path and
// reports, as wall-clock microseconds: its main page loaded; the page's first
// contentful paint (its own paint timing); the entry route painted (the
// second animation frame after the first screen's heading is in the page:
// on a fresh profile the sign-in screen); and the first draw of the window's
// view after that (the frame is on screen). The parent times each from exec
// and then reads the tree's PSS once the child idles.

// Page world, at document start. Sends "<what> <microseconds>" once the
// child's handler exists.
constexpr const char* kPaintProbe = R"JS((function () {
  if (window.top !== window) return;
  function send(text) {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fgpaint;
    if (!h) { setTimeout(function () { send(text); }, 5); return; }
    h.postMessage(text);
  }
  function micros(ms) { return Math.round((performance.timeOrigin + ms) * 1000); }
  send('stage document-start ' + micros(performance.now()));
  send('stage navigation-start ' + micros(0));
  document.addEventListener('DOMContentLoaded', function () {
    var n = performance.getEntriesByType('navigation')[0];
    if (n) {
      send('stage response-start ' + micros(n.responseStart));
      send('stage response-end ' + micros(n.responseEnd));
    }
    send('stage dom-content-loaded ' + micros(performance.now()));
  });
  new PerformanceObserver(function (list, observer) {
    list.getEntries().forEach(function (e) {
      if (e.name !== 'first-contentful-paint') return;
      observer.disconnect();
      send('painted ' + micros(e.startTime));
    });
  }).observe({ type: 'paint', buffered: true });
  // The application's first render into its root, and the entry route's
  // heading in the page (painted two frames later).
  var rendered = new MutationObserver(function () {
    var root = document.getElementById('root');
    if (!root || !root.firstChild) return;
    rendered.disconnect();
    send('stage root-rendered ' + micros(performance.now()));
  });
  rendered.observe(document, { childList: true, subtree: true });
  var routes = new MutationObserver(function () {
    if (!document.querySelector('body h1')) return;
    routes.disconnect();
    send('stage entry-heading ' + micros(performance.now()));
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { send('route ' + micros(performance.now())); });
    });
  });
  routes.observe(document, { childList: true, subtree: true });
})();
)JS";

// Joins two streams that reach the main loop in no fixed order: draws from the view, and the route
// time sent by the page. The message can arrive after the draw that showed the frame, so all draws
// are kept and not just the latest. Both use wall-clock microseconds and can be compared directly.
struct PaintWatch {
  std::vector<gint64> draws;  // every draw of the view, wall clock
  gint64 route = 0;           // the entry route painted
  bool reported = false;
};

// Called after every draw and after every page message, so whichever comes last completes the
// pair. Draws are appended as they happen, so the first match is the earliest: with draws at 100,
// 116 and 132 and the route at 110, it prints 116. A route of 0 means not yet known, and the
// reported flag keeps it to one line.
void report_frame(PaintWatch& w) {
  if (w.reported || w.route == 0) return;
  for (gint64 d : w.draws)
    if (d >= w.route) {
      w.reported = true;
      std::printf("frame %lld\n", static_cast<long long>(d));
      std::fflush(stdout);
      return;
    }
}

// Prints a line that start_once parses, so the name must be a single word of at most 63
// characters. The flush matters because stdout is a pipe here: buffered lines would reach the
// parent late, or be lost when it ends the child with SIGTERM.
void stage(const char* what) {
  std::printf("stage %s %lld\n", what, static_cast<long long>(g_get_real_time()));
  std::fflush(stdout);
}

// Runs in the re-executed binary with stdout as the channel to the parent. It follows the
// product's start-up order, marking a stage after each step, and then stays in the main loop until
// the parent ends it or the 60-second limit does.
int child(const char* how) {
  stage("main");
  auto ctx = ferngrove_lib::build_app_context();
  stage("app-context");
  // GTK's own start, timed apart (the host's call then finds it done).
  gtk_init_check(nullptr, nullptr);
  stage("gtk-init");
  if (!ctx.ok()) return 1;
  // Static, because the signal handlers below are lambdas turned into plain C function pointers;
  // they can capture nothing and reach this object by name.
  static PaintWatch watch;
  shell::Builder b;
  ferngrove_lib::register_plugins(b);
  ferngrove_lib::manage_states(b);
  stage("states-made");
  b.invoke_handler(ferngrove_lib::handle_invoke).setup([](shell::AppHandle& app) {
    stage("web-context");
    // A start that never shows its first screen ends the child: the parent
    // sees it end without a frame.
    g_timeout_add_seconds(60, [](gpointer) -> gboolean { _exit(1); }, nullptr);
    // Retried until the window's view exists. The stage mark stands after that test, so it is
    // printed once however many turns it took.
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto& app = *static_cast<shell::AppHandle*>(p);
          WebKitWebView* view = shell::testing::web_view(app, "main");
          if (!view) return G_SOURCE_CONTINUE;
          stage("window-made");
          g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                             if (e == WEBKIT_LOAD_STARTED) stage("load-started");
                             if (e == WEBKIT_LOAD_COMMITTED) stage("load-committed");
                             if (e != WEBKIT_LOAD_FINISHED) return;
                             std::printf("loaded %lld\n", static_cast<long long>(g_get_real_time()));
                             std::fflush(stdout);
                           }),
                           nullptr);
          // Connected after the default handler so that the time is taken once the view has drawn
          // itself. Returning FALSE lets the draw signal carry on to other handlers.
          g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                                   watch.draws.push_back(g_get_real_time());
                                   report_frame(watch);
                                   return FALSE;
                                 }),
                                 nullptr);
          WebKitUserContentManager* ucm = shell::testing::content_manager(app, "main");
          // The probe starts with the document and retries every 5 ms until this handler exists,
          // so registering it late loses nothing. Its times are taken in the page before sending,
          // so the wait does not shift them either.
          webkit_user_content_manager_register_script_message_handler(ucm, "fgpaint");
          g_signal_connect(ucm, "script-message-received::fgpaint",
                           G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
                             char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                             // The probe's texts already have the form the parent reads, such as
                             // "painted <microseconds>", and are passed on unchanged.
                             std::printf("%s\n", text);
                             std::fflush(stdout);
                             // The six characters compared include the space, so the number starts
                             // at text + 6. It has to be read before the text is freed.
                             if (std::strncmp(text, "route ", 6) == 0) watch.route = std::atoll(text + 6);
                             g_free(text);
                             // Needed for the case where the matching draw came before this
                             // message; without it the frame would wait for some later draw, which
                             // an idle page may never make.
                             report_frame(watch);
                           }),
                           nullptr);
          return G_SOURCE_REMOVE;
        },
        &app);
    return ferngrove::support::Status<>(ferngrove::support::ok_unit);
  });
  auto config = ferngrove_lib::run_config(*ctx);
  // Added to the product's own page scripts, so the product's configuration is otherwise kept
  // apart from the acceleration chosen below.
  config.page_scripts.push_back(kPaintProbe);
  std::string_view h(how);
  // "auto", like any other word that is neither "gpu" nor "cpu", leaves the choice to FromGpu.
  config.acceleration = h == "gpu" ? shell::Acceleration::Gpu
                        : h == "cpu" ? shell::Acceleration::Cpu
                                     : shell::Acceleration::FromGpu;
  auto st = b.run(std::move(config));
  return st.ok() ? 0 : 1;
}

using fg_bench::tree_of;

// Reads the kernel's per-process total in KiB. The colon in the prefix keeps out finer lines such
// as "Pss_Anon:". A process that has ended, or whose file cannot be read, counts as 0, so one
// vanishing between the tree walk and this call does not stop the sum.
long pss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

// A time of 0 means that its line has not arrived; start_once relies on this to decide when to
// stop reading and whether the start succeeded.
struct Start {
  double loaded = 0, painted = 0, route = 0, frame = 0;  // ms after exec
  std::map<std::string, double> stages;                 // the timeline, ms after exec
};

// One start of the child, timed from just before exec; PSS of its tree at
// idle when asked.
std::optional<Start> start_once(const char* self, const char* how, long* idle_pss) {
  auto home = temp_home();
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  // Taken before fork, so the cost of forking is part of every figure. It is the same wall clock
  // the child and the page report in, which lets times from different processes be subtracted.
  const gint64 exec_at = g_get_real_time();
  pid_t pid = fork();
  if (pid == 0) {
    // The child's stdout becomes the pipe, and exec then starts this same binary in its "child"
    // mode with the given policy.
    dup2(out[1], 1);
    close(out[0]);
    execl(self, self, "child", how, nullptr);
    // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, which would otherwise print the parent's pending output a second time.
    _exit(127);
  }
  // While the parent held its own write end, fgets could never see end of file, and a child that
  // died early would leave the loop below waiting forever.
  close(out[1]);
  Start s;
  FILE* in = fdopen(out[0], "r");
  char line[128];
  // The load and the frame can come in either order, so reading goes on until both are in or the
  // pipe closes.
  while ((s.loaded == 0 || s.frame == 0) && std::fgets(line, sizeof line, in)) {
    char what[16], name[64];
    long long at = 0;
    if (std::sscanf(line, "stage %63s %lld", name, &at) == 2) {
      // Microseconds become milliseconds since exec: a difference of 234567 gives 234.567. emplace
      // keeps the first time for a name, so a second load in the same start does not overwrite the
      // first.
      s.stages.emplace(name, (at - exec_at) / 1000.0);
      continue;
    }
    if (std::sscanf(line, "%15s %lld", what, &at) != 2) continue;
    double ms = (at - exec_at) / 1000.0;
    if (std::strcmp(what, "loaded") == 0) s.loaded = ms;
    if (std::strcmp(what, "painted") == 0) s.painted = ms;
    if (std::strcmp(what, "route") == 0) s.route = ms;
    if (std::strcmp(what, "frame") == 0) s.frame = ms;
  }
  // Four seconds after the first frame let the start-up work settle. PSS divides each shared page
  // among the processes mapping it, so adding it up over the tree does not count shared libraries
  // once per process.
  if (idle_pss) {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (pid_t p : tree_of(pid)) *idle_pss += pss_kib(p);
  }
  // The tree is walked afresh, since processes may have come or gone during the wait. It has to be
  // read before the root dies, as orphans get a new parent and would no longer be found below it.
  // The profile directory is removed after the wait, when the child has ended.
  for (pid_t p : tree_of(pid)) kill(p, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::fclose(in);
  std::filesystem::remove_all(home);
  // The loop also ends when the pipe closes, so the two required times are tested again here.
  if (s.loaded == 0 || s.frame == 0) {
    std::fprintf(stderr, "the child (%s) ended before its first frame\n", how);
    return std::nullopt;
  }
  return s;
}

// Sorts its own copy and leaves the caller's order alone. The list must not be empty; five values
// give the third, and an even count gives the upper of the middle two.
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The same starts the product makes (its choice here first), then each
// policy forced, interleaved so that load on the machine hits all alike.
int bench_coldstart(const char* self) {
  const int runs = 5;
  const char* hows[] = {"auto", "cpu", "gpu"};
  std::map<std::string, std::vector<Start>> by;
  long idle_pss = 0;
  for (int i = 0; i < runs; ++i)
    for (const char* how : hows) {
      // Memory is read in one start alone, the "auto" one of the last round (i == 4), because it
      // adds four seconds and just the product's figure is printed.
      bool last = i == runs - 1 && std::strcmp(how, "auto") == 0;
      auto s = start_once(self, how, last ? &idle_pss : nullptr);
      // One failed start ends the benchmark, so the medians below always rest on the full number
      // of runs.
      if (!s) return 1;
      by[how].push_back(*s);
    }
  const bool gpu = shell::gpu_usable();
  std::printf("GPU render node usable here: %s, so the product renders %s\n", gpu ? "yes" : "no",
              gpu ? "composited on the GPU" : "on the CPU");
  std::printf("medians of %d starts, ms after exec:   loaded  first paint  entry route  route frame drawn\n",
              runs);
  std::map<std::string, double> frame;
  for (const char* how : hows) {
    std::vector<double> l, p, r, f;
    for (const Start& s : by[how]) {
      l.push_back(s.loaded);
      p.push_back(s.painted);
      r.push_back(s.route);
      f.push_back(s.frame);
    }
    frame[how] = median_of(f);
    std::printf("  %-34s %7.0f %12.0f %12.0f %18.0f\n",
                std::strcmp(how, "auto") == 0 ? "product (chosen policy)"
                : std::strcmp(how, "cpu") == 0 ? "forced CPU (policy NEVER)"
                                               : "forced GPU compositing (ALWAYS)",
                median_of(l), median_of(p), median_of(r), frame[how]);
  }
  // Where the product's starts spend their time, phase by phase.
  std::map<std::string, std::vector<double>> phases;
  // Merges the named stages with the four main times into one set of phases, so they can be sorted
  // into a single timeline.
  for (const Start& s : by["auto"]) {
    for (const auto& [name, ms] : s.stages) phases[name].push_back(ms);
    phases["loaded"].push_back(s.loaded);
    phases["first-paint"].push_back(s.painted);
    phases["entry-route"].push_back(s.route);
    phases["route-frame-drawn"].push_back(s.frame);
  }
  std::vector<std::pair<double, std::string>> timeline;
  // A stage missing from some starts is left out, since its median would cover fewer runs than its
  // neighbours'. Each start holds a name at most once, so a count of 5 means that every start had
  // it.
  for (const auto& [name, v] : phases)
    if (v.size() == static_cast<size_t>(runs)) timeline.emplace_back(median_of(v), name);
  // Pairs compare by time first and by name on a tie, which puts the phases in the order they were
  // reached.
  std::sort(timeline.begin(), timeline.end());
  std::printf("the product's start, phase by phase (medians, ms after exec):\n");
  double before = 0;
  for (const auto& [ms, name] : timeline) {
    // The step is the difference between two medians, not the median of the differences: phases at
    // 300 and 420 ms print +120 for the second.
    std::printf("  %-24s %7.0f  (+%.0f)\n", name.c_str(), ms, ms - before);
    before = ms;
  }
  // Below 1.00 the product's own choice drew its first route frame sooner than forced GPU
  // compositing did.
  std::printf("route frame drawn, product / forced GPU compositing: %.2f; target: within 1000 ms of exec\n",
              frame["auto"] / frame["gpu"]);
  std::printf("process tree PSS at idle: %.1f MB\n", idle_pss / 1024.0);
  return 0;
}

}  // namespace

// With no argument it runs the ipc benchmark. The "child" mode is left out of the usage text
// because start_once supplies it. coldstart passes argv[0] to execl, which does not search PATH,
// so the program has to be started by a path and not by a bare name.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "ipc";
  if (mode == "ipc") return bench_ipc();
  if (mode == "child") return child(argc > 2 ? argv[2] : "auto");
  if (mode == "coldstart") return bench_coldstart(argv[0]);
  std::fprintf(stderr, "usage: shell-bench ipc|coldstart\n");
  return 2;
}

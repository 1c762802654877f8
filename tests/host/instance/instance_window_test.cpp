// Single-instance forwarding into real windows under Xvfb: the real program
// started a second time hands its link to this first instance, which
// delivers it like its own command-line links (held until a window listens,
// then to the most recently focused listening window, brought forward).
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../support/page_harness.hpp"
#include "ferngrove/context/settings.hpp"
#include "ferngrove/shell/single_instance.hpp"
#include "ferngrove/shell/testing.hpp"
#include "windows.hpp"

namespace {

using namespace page_harness;
namespace fs = std::filesystem;

// Runs the application once as the first instance and lets its page's script drive the scenario.
// The script calls `test_*` commands, which handler() answers beside the application's own; one of
// them starts the real program again. What the script saw comes back in one `test_report`, which
// also ends the application, and the test compares it field by field. PageRun carries the state
// between commands and test, so it has to outlive the run.
const auto* kWm = ::testing::AddGlobalTestEnvironment(new WindowManager);

// `mu` guards `log` and goes to add_application() together with `destroyed`. An empty `report`
// after the run means the script never got to its end.
struct PageRun {
  std::optional<Json> report;
  std::mutex mu;
  std::vector<std::string> destroyed;
  std::vector<std::string> log;  // test_log lines: window label and line
  fs::path runtime;
};

// The real program as a second start, without a display: should it fail to
// hand over, it ends at once instead of opening windows of its own.
Json second_start(const fs::path& runtime, const Json& args) {
  std::vector<std::string> argv{FG_APP};
  for (const Json& a : args.as_array()) argv.push_back(a.as_string());
  // The pointers lead into the strings of `argv`, so they are taken once that vector is complete;
  // a later push_back could move the strings.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  gchar** env = g_get_environ();
  // Both calls take over the array and may return a new one, so `env` is replaced. It is a copy;
  // the test's own environment stays as it is.
  env = g_environ_unsetenv(env, "DISPLAY");
  env = g_environ_setenv(env, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  int status = -1;
  gchar* err = nullptr;
  g_spawn_sync(nullptr, cargv.data(), env, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &err, &status,
               nullptr);
  g_strfreev(env);
  Json out = Json::object();
  // If the program can't be started, `status` stays -1, which WIFEXITED does not take for a normal
  // exit, so the page gets -1, as it does for a child ended by a signal.
  out.set("status", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  out.set("err", std::string(err ? err : ""));
  g_free(err);
  return out;
}

shell::InvokeHandler handler(PageRun& run) {
  return [&run](shell::AppHandle& app, shell::InvokeRequest&& req, shell::ResolverPtr r) -> bool {
    const Json args = req.body.is_bytes() ? Json() : req.body.json();
    if (req.command == "test_report") {
      run.report = args;
      r->resolve(Json());
      app.exit();
      return true;
    }
    if (req.command == "test_log") {
      std::lock_guard lock(run.mu);
      // The line is kept as JSON after the label: log('ready') in window w-1 becomes `w-1
      // "ready"`, quotes included, which is what the script looks for.
      run.log.push_back(req.window_label + " " + json::write(at(args, "line")));
      r->resolve(Json());
      return true;
    }
    if (req.command == "test_take_log") {
      std::lock_guard lock(run.mu);
      Json out = Json::array();
      for (auto& l : run.log) out.push(Json(l));
      run.log.clear();
      r->resolve(out);
      return true;
    }
    if (req.command == "test_second") {
      // second_start() blocks until the other process ends, and that process needs this one to
      // take its link, so the wait is moved off the thread handling the command. `args` and `r`
      // are captured by value because the task can outlast this call.
      app.blocking().submit([&run, args, r] { r->resolve(second_start(run.runtime, at(args, "args"))); });
      return true;
    }
    if (req.command == "test_focus") {
      // Tells whether the request succeeded, not that focus has arrived; the script polls the
      // focus order for that.
      r->resolve(Json(app.set_focus(at(args, "label").as_string()).ok()));
      return true;
    }
    if (req.command == "test_minimize_all") {
      // The focused window last, so that no other of ours takes focus.
      auto labels = app.window_labels();
      // A window whose focus can't be read counts as not focused. With main focused, the order
      // main, w-1, w-2 becomes w-1, w-2, main.
      std::stable_partition(labels.begin(), labels.end(), [&](const std::string& l) {
        auto f = app.is_focused(l);
        return !(f.ok() && *f);
      });
      for (const auto& l : labels)
        gtk_window_iconify(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell::testing::web_view(app, l)))));
      r->resolve(Json());
      return true;
    }
    if (req.command == "test_is_focused") {
      auto f = app.is_focused(at(args, "label").as_string());
      r->resolve(Json(f.ok() && *f));
      return true;
    }
    if (req.command == "test_focus_order") {
      Json out = Json::array();
      for (auto& l : app.state<ferngrove_lib::WindowRouting>().snapshot().focus_order) out.push(Json(l));
      r->resolve(out);
      return true;
    }
    return ferngrove_lib::handle_invoke(app, std::move(req), std::move(r));
  };
}

// Returns the page's report, or an empty Json with a failure recorded if the claim did not succeed
// or no report came. `script` may use the helpers `fg`, `sleep` and `log` set before it.
Json run_page(const std::string& script, PageRun& run) {
  TempHome home("fg-instance-window");
  run.runtime = home.dir() / "runtime";
  fs::create_directories(run.runtime);
  fs::permissions(run.runtime, fs::perms::owner_all);
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>"
                     "const fg = window.__FERNGROVE__;"
                     "const sleep = (ms) => new Promise((res) => setTimeout(res, ms));"
                     "const log = (line) => fg.core.invoke('test_log', { line });" +
                     script + "</script></body></html>";
  shell::InstanceOptions options;
  // The directory second_start() passes on as XDG_RUNTIME_DIR, so that both processes look for
  // each other in the same place.
  options.dir = run.runtime;
  auto claim = shell::claim_single_instance(std::string(ferngrove::context::settings::kIdentifier), {},
                                            ferngrove_lib::second_instance, options);
  if (!claim.ok() || claim->role != shell::InstanceClaim::Role::First) {
    ADD_FAILURE() << (claim.ok() ? claim->why : claim.error());
    return Json();
  }
  shell::Builder b;
  add_application(b, run.mu, run.destroyed);
  b.invoke_handler(handler(run)).setup(application_setup(90));
  auto c = application_config("test.ferngrove.instance", page);
  c.instance = std::move(claim->server);
  auto st = b.run(std::move(c));
  disarm_timeout();
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  if (!run.report) {
    ADD_FAILURE() << "the page did not report";
    return Json();
  }
  return *run.report;
}

// The windows load the same page, and the query string picks the part: none for main, which runs
// the scenario, `?listening` for w-1, `?quiet` for w-2. until() tries 150 times, 100 ms apart, so
// about 15 seconds, and then gives false instead of throwing; the script goes on and the step
// shows up in its own field.
TEST(SingleInstanceWindows, SecondStartDeliversToTheFocusedListeningWindow) {
  PageRun run;
  Json r = run_page(R"JS(
(async () => {
  if (location.search === '?listening') {
    await fg.event.listen('fg://deep-link', (e) => log(e.payload));
    await fg.core.invoke('deep_links_listen', {});
    log('ready');
    return;
  }
  if (location.search === '?quiet') { log('ready'); return; }
  const out = {};
  const until = async (pred) => { for (let i = 0; i < 150; i++) { if (await pred()) return true; await sleep(100); } return false; };
  const lines = [];
  const drain = async () => { lines.push(...await fg.core.invoke('test_take_log', {})); return lines; };
  const lastFocus = async (label) => until(async () => { const f = await fg.core.invoke('test_focus_order', {}); return f[f.length - 1] === label; });
  const second = (args) => fg.core.invoke('test_second', { args });
  // Before any window listens the link waits for the first to listen.
  out.early = await second(['ferngrove://app/auth?code=early']);
  await fg.event.listen('fg://deep-link', (e) => log(e.payload));
  out.kept = await fg.core.invoke('deep_links_listen', {});
  // A second window that listens and has focus gets the next one.
  await fg.core.invoke('window_open', { route: '/index.html?listening' });
  out.w1ready = await until(async () => (await drain()).includes('w-1 "ready"'));
  out.w1focused = await lastFocus('w-1');
  lines.length = 0;
  out.toFocused = await second(['ferngrove://app/rooms/abcdefghijklmnop#k']);
  await until(async () => (await drain()).length > 0);
  out.focusedGot = lines.slice();
  // A window that does not listen takes focus; the link still goes to the
  // listening window used last, which comes forward.
  await fg.core.invoke('window_open', { route: '/index.html?quiet' });
  await until(async () => (await drain()).includes('w-2 "ready"'));
  out.w2focused = await lastFocus('w-2');
  lines.length = 0;
  out.behind = await second(['ferngrove://app/connect?link=x']);
  await until(async () => (await drain()).length > 0);
  out.behindGot = lines.slice();
  out.broughtForward = await lastFocus('w-1');
  // Every window minimized, then the program is started again without
  // links: the window used last comes back.
  await fg.core.invoke('test_focus', { label: 'main' });
  out.mainFocused = await lastFocus('main');
  await fg.core.invoke('test_minimize_all', {});
  const focused = (label) => fg.core.invoke('test_is_focused', { label });
  out.minimized = await until(async () => !(await focused('main')));
  out.plain = await second([]);
  out.restored = await until(() => focused('main'));
  out.focusAfter = await fg.core.invoke('test_focus_order', {});
  fg.core.invoke('test_report', out);
})();
)JS",
                    run);
  // Without a display the second process can't open windows, so exit code 0 means that it handed
  // over and ended.
  const std::string ok = R"({"status":0,"err":""})";
  EXPECT_EQ(json::write(at(r, "early")), ok);
  // The early link comes back as the result of `deep_links_listen`, not as an event.
  EXPECT_EQ(json::write(at(r, "kept")), R"(["ferngrove://app/auth?code=early"])");
  EXPECT_EQ(json::write(at(r, "w1ready")), "true");
  EXPECT_EQ(json::write(at(r, "w1focused")), "true");
  EXPECT_EQ(json::write(at(r, "toFocused")), ok);
  EXPECT_EQ(json::write(at(r, "focusedGot")), R"(["w-1 [\"ferngrove://app/rooms/abcdefghijklmnop#k\"]"])");
  EXPECT_EQ(json::write(at(r, "w2focused")), "true");
  EXPECT_EQ(json::write(at(r, "behind")), ok);
  // Focus went to main, w-1, then w-2. w-2 does not listen, so the link goes to w-1, and main,
  // which listens too, gets nothing.
  EXPECT_EQ(json::write(at(r, "behindGot")), R"(["w-1 [\"ferngrove://app/connect?link=x\"]"])");
  EXPECT_EQ(json::write(at(r, "broughtForward")), "true");
  EXPECT_EQ(json::write(at(r, "mainFocused")), "true");
  // Main must be seen to lose focus first; otherwise `restored` could be true without the second
  // start having done anything.
  EXPECT_EQ(json::write(at(r, "minimized")), "true");
  EXPECT_EQ(json::write(at(r, "plain")), ok);
  EXPECT_EQ(json::write(at(r, "restored")), "true") << json::write(at(r, "focusAfter"));
}

}  // namespace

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

namespace {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;
using Clock = std::chrono::steady_clock;

std::filesystem::path temp_home() {
  char tmpl[] = "/tmp/fg-shell-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  return dir;
}

// ---------------------------------------------------------------------------
// ipc: the same page times N calls of each kind, alternating in blocks.

constexpr std::string_view kIpcPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const fg = window.__FERNGROVE__;
// performance.now() is coarsened to whole milliseconds here, so calls are
// timed in blocks and each block gives a mean per call.
const BLOCKS = 30, PER_BLOCK = 200;
function stats(xs) {
  xs.sort((a, b) => a - b);
  return { median: xs[Math.floor(xs.length / 2)], p99: xs[xs.length - 1] };
}
async function bench() {
  while (!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fgbare))
    await new Promise((r) => setTimeout(r, 20));
  const bare = window.webkit.messageHandlers.fgbare;
  for (let i = 0; i < 200; i++) { await bare.postMessage(i); await fg.core.invoke('biometric_available', {}); }
  const a = [], b = [];
  for (let block = 0; block < BLOCKS; block++) {
    let t = performance.now();
    for (let i = 0; i < PER_BLOCK; i++) await bare.postMessage(i);
    a.push((performance.now() - t) / PER_BLOCK);
    t = performance.now();
    for (let i = 0; i < PER_BLOCK; i++) await fg.core.invoke('biometric_available', {});
    b.push((performance.now() - t) / PER_BLOCK);
  }
  fg.core.invoke('bench_report', { bare: stats(a), invoke: stats(b) });
}
bench();
</script></body></html>)HTML";

int bench_ipc() {
  auto home = temp_home();
  std::optional<Json> report;
  shell::Builder b;
  ferngrove_lib::register_plugins(b);
  ferngrove_lib::manage_states(b);
  b.invoke_handler([&](shell::AppHandle& app, shell::InvokeRequest&& req, shell::ResolverPtr r) {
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
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* app = static_cast<shell::AppHandle*>(p);
          WebKitUserContentManager* ucm = shell::testing::content_manager(*app, "main");
          if (!ucm) return G_SOURCE_CONTINUE;
          // The anchor: a handler in the page world that answers at once.
          webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "fgbare", nullptr);
          g_signal_connect(ucm, "script-message-with-reply-received::fgbare",
                           G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* reply,
                                          gpointer) -> gboolean {
                             webkit_script_message_reply_return_value(reply, v);
                             return TRUE;
                           }),
                           nullptr);
          return G_SOURCE_REMOVE;
        },
        &app);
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
  c.assets = [](std::string_view path) -> ferngrove::support::Result<shell::ServedAsset> {
    if (path != "/index.html") return ferngrove::support::err("asset not found");
    shell::ServedAsset a;
    a.mime_type = "text/html";
    a.body.assign(kIpcPage.begin(), kIpcPage.end());
    return a;
  };
  for (auto s : shell::global_api_scripts()) c.page_scripts.push_back(s);
  auto st = b.run(c);
  std::filesystem::remove_all(home);
  if (!st.ok() || !report) {
    std::fprintf(stderr, "ipc bench did not finish%s%s\n", st.ok() ? "" : ": ", st.ok() ? "" : st.error().c_str());
    return 1;
  }
  auto num = [&](const char* kind, const char* stat) { return report->find(kind)->find(stat)->as_double(); };
  std::printf("round trip, mean per call in blocks of 200 (ms): median block, slowest block\n");
  std::printf("bare WebKit message       %6.3f %6.3f\n", num("bare", "median"), num("bare", "p99"));
  std::printf("no-op command (table)     %6.3f %6.3f\n", num("invoke", "median"), num("invoke", "p99"));
  std::printf("ratio command/bare        %6.2f %6.2f\n", num("invoke", "median") / num("bare", "median"),
              num("invoke", "p99") / num("bare", "p99"));
  return 0;
}

// ---------------------------------------------------------------------------
// coldstart: a child runs the product's own context and start-up path and
// prints one line when the main page has loaded; the parent times exec to
// that line and then reads the tree's PSS once the child idles.

int child() {
  auto ctx = ferngrove_lib::build_app_context();
  if (!ctx.ok()) return 1;
  shell::Builder b;
  ferngrove_lib::register_plugins(b);
  ferngrove_lib::manage_states(b);
  b.invoke_handler(ferngrove_lib::handle_invoke).setup([](shell::AppHandle& app) {
    g_idle_add(
        [](gpointer p) -> gboolean {
          WebKitWebView* view = shell::testing::web_view(*static_cast<shell::AppHandle*>(p), "main");
          if (!view) return G_SOURCE_CONTINUE;
          g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                             if (e != WEBKIT_LOAD_FINISHED) return;
                             std::printf("loaded\n");
                             std::fflush(stdout);
                           }),
                           nullptr);
          return G_SOURCE_REMOVE;
        },
        &app);
    return ferngrove::support::Status<>(ferngrove::support::ok_unit);
  });
  auto st = b.run(ferngrove_lib::run_config(*ctx));
  return st.ok() ? 0 : 1;
}

std::vector<pid_t> tree_of(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    children[ppid].push_back(pid);
  }
  closedir(d);
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i)
    for (pid_t c : children[out[i]]) out.push_back(c);
  return out;
}

long pss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

int bench_coldstart(const char* self) {
  const int runs = 5;
  std::vector<double> ms;
  long idle_pss = 0;
  for (int i = 0; i < runs; ++i) {
    auto home = temp_home();
    int out[2];
    if (pipe(out) != 0) return 1;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(self, self, "child", nullptr);
      _exit(127);
    }
    close(out[1]);
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    auto loaded = Clock::now();
    if (n <= 0) {
      std::fprintf(stderr, "the child ended before its page loaded\n");
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(loaded - start).count());
    if (i == runs - 1) {
      std::this_thread::sleep_for(std::chrono::seconds(4));
      for (pid_t p : tree_of(pid)) idle_pss += pss_kib(p);
    }
    for (pid_t p : tree_of(pid)) kill(p, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    std::filesystem::remove_all(home);
  }
  std::sort(ms.begin(), ms.end());
  // Anchor: exec of a trivial program in the same run.
  auto t0 = Clock::now();
  if (std::system("/bin/true") != 0) return 1;
  double anchor = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("exec -> main page loaded: median %.0f ms, min %.0f ms (%d runs; /bin/true via shell %.1f ms, ratio %.0fx)\n",
              ms[ms.size() / 2], ms.front(), runs, anchor, ms[ms.size() / 2] / anchor);
  std::printf("process tree PSS at idle: %.1f MB\n", idle_pss / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "ipc";
  if (mode == "ipc") return bench_ipc();
  if (mode == "child") return child();
  if (mode == "coldstart") return bench_coldstart(argv[0]);
  std::fprintf(stderr, "usage: shell-bench ipc|coldstart\n");
  return 2;
}

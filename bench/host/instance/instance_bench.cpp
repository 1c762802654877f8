// host-instance-bench [N]: milliseconds from starting the real program with
// a ferngrove://app/... link on its command line, while a first instance
// runs (here, in this process, with one page listening for deep links), to
// the "fg://deep-link" event arriving in that page (the page reports it
// through a command, so one page-to-native call is included). Anchor, in
// the same run: the same program started with no first instance running
// and no display, from exec to exit (it claims the instance, finds no
// display and ends), i.e. what a start costs before any forwarding.
// Prints the medians of N rounds (default 15) and their ratio.
//
// Needs a display:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/host/instance/host-instance-bench 15
#include <glib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ferngrove/context/settings.hpp"
#include "ferngrove/shell/api_scripts.hpp"
#include "ferngrove/shell/app.hpp"
#include "ferngrove/shell/single_instance.hpp"
#include "lib.hpp"

namespace {

namespace shell = ferngrove::shell;
namespace fs = std::filesystem;
using shell::Json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const fg = window.__FERNGROVE__;
  await fg.event.listen('fg://deep-link', (e) => fg.core.invoke('bench_got', { links: e.payload }));
  await fg.core.invoke('deep_links_listen', {});
  fg.core.invoke('bench_ready', {});
})();
</script></body></html>)HTML";

struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  int got = 0;
  Clock::time_point last_got;
};

// Runs the program to its end; false when it could not be started.
// Without a display either way: a start that fails to hand over ends at once
// instead of opening windows of its own.
bool run_program(const fs::path& runtime, const std::vector<std::string>& args, int* status) {
  std::vector<std::string> argv{FG_APP};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  gchar** env = g_get_environ();
  env = g_environ_unsetenv(env, "DISPLAY");
  env = g_environ_setenv(env, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  bool ok = g_spawn_sync(nullptr, cargv.data(), env,
                         static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                         nullptr, nullptr, nullptr, status, nullptr);
  g_strfreev(env);
  return ok;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  char tmpl[] = "/tmp/fg-instance-bench-XXXXXX";
  const fs::path tmp = mkdtemp(tmpl);
  const fs::path runtime = tmp / "runtime", alone = tmp / "alone";
  fs::create_directories(runtime);
  fs::create_directories(alone);
  fs::permissions(runtime, fs::perms::owner_all);
  fs::permissions(alone, fs::perms::owner_all);
  setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmp / "cache").c_str(), 1);

  shell::InstanceOptions options;
  options.dir = runtime;
  const std::string identifier(ferngrove::context::settings::kIdentifier);
  auto claim = shell::claim_single_instance(identifier, {}, ferngrove_lib::second_instance, options);
  if (!claim.ok() || claim->role != shell::InstanceClaim::Role::First) {
    std::fprintf(stderr, "cannot become the first instance: %s\n", claim.ok() ? claim->why.c_str() : claim.error().c_str());
    return 1;
  }

  Shared shared;
  std::vector<double> forward, anchor;
  bool failed = false;
  shell::Builder b;
  ferngrove_lib::register_plugins(b);
  ferngrove_lib::manage_states(b);
  b.on_window_event(ferngrove_lib::on_window_event)
      .invoke_handler([&](shell::AppHandle& app, shell::InvokeRequest&& req, shell::ResolverPtr r) -> bool {
        if (req.command == "bench_got" || req.command == "bench_ready") {
          {
            std::lock_guard lock(shared.mu);
            if (req.command == "bench_ready") shared.ready = true;
            else {
              ++shared.got;
              shared.last_got = Clock::now();
            }
          }
          shared.cv.notify_all();
          r->resolve(Json());
          return true;
        }
        return ferngrove_lib::handle_invoke(app, std::move(req), std::move(r));
      })
      .setup([&](shell::AppHandle& app) {
        std::thread([&] {
          std::unique_lock lock(shared.mu);
          if (!shared.cv.wait_for(lock, std::chrono::seconds(60), [&] { return shared.ready; })) failed = true;
          lock.unlock();
          // One round first, unmeasured: page and program caches warm up.
          for (int i = 0; i <= rounds && !failed; ++i) {
            int seen, status = -1;
            {
              std::lock_guard l(shared.mu);
              seen = shared.got;
            }
            auto t0 = Clock::now();
            if (!run_program(runtime, {"ferngrove://app/rooms/abcdefghijklmnop#r" + std::to_string(i)}, &status) ||
                !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
              std::fprintf(stderr, "the second start failed (status %d)\n", status);
              failed = true;
              break;
            }
            std::unique_lock l(shared.mu);
            if (!shared.cv.wait_for(l, std::chrono::seconds(10), [&] { return shared.got > seen; })) {
              std::fprintf(stderr, "the page got no link\n");
              failed = true;
              break;
            }
            if (i > 0) forward.push_back(ms(shared.last_got - t0));
          }
          for (int i = 0; i <= rounds && !failed; ++i) {
            int status = -1;
            auto t0 = Clock::now();
            run_program(alone, {"ferngrove://app/rooms/abcdefghijklmnop#a"}, &status);
            if (i > 0) anchor.push_back(ms(Clock::now() - t0));
          }
          app.exit();
        }).detach();
        return ferngrove_lib::setup(app);
      });
  shell::RunConfig c;
  c.identifier = "bench.ferngrove.instance";
  shell::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "ferngrove";
  c.windows.push_back(w);
  c.assets = [](std::string_view) -> ferngrove::support::Result<shell::ServedAsset> {
    shell::ServedAsset a;
    a.mime_type = "text/html";
    a.body.assign(kPage.begin(), kPage.end());
    return a;
  };
  for (auto s : shell::global_api_scripts()) c.page_scripts.push_back(s);
  c.instance = std::move(claim->server);
  auto st = b.run(std::move(c));
  fs::remove_all(tmp);
  if (!st.ok() || failed || forward.empty() || anchor.empty()) {
    std::fprintf(stderr, "benchmark failed%s%s\n", st.ok() ? "" : ": ", st.ok() ? "" : st.error().c_str());
    return 1;
  }
  double f = median(forward), a = median(anchor);
  std::printf("second start with a link -> event in the first's page: median %.1f ms (%d rounds)\n", f, rounds);
  std::printf("anchor, start to exit with no first instance:          median %.1f ms\n", a);
  std::printf("ratio forward / anchor: %.2f\n", f / a);
  return 0;
}

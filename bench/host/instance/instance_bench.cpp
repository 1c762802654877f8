// host-instance-bench [N]: milliseconds from starting the launcher with a
// ferngrove://app/... link on its command line, while a first instance runs
// (here, in this process, with one page listening for deep links), to the
// "fg://deep-link" event arriving in that page (the page reports it through
// a command, so one page-to-native call is included). Beside it, in the same
// run: the same hand-over by the full program (which loads GTK and WebKit
// before it forwards), the full program started with no first instance and
// no display, from exec to exit (what loading it costs), and a trivial
// program from exec to exit (the floor of any start).
// Prints the medians of N rounds (default 15) and the ratios.
//
// Needs a display:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/host/instance/host-instance-bench 15
#include <glib.h>
#include <fcntl.h>
#include <spawn.h>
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
bool run_program(const char* program, const fs::path& runtime, const std::vector<std::string>& args, int* status) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  gchar** env = g_get_environ();
  env = g_environ_unsetenv(env, "DISPLAY");
  env = g_environ_setenv(env, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  // posix_spawn, as a desktop starts a program: a fork of this process
  // (a WebKit host) would cost more than the start being measured.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  bool ok = posix_spawn(&pid, program, &actions, nullptr, cargv.data(), env) == 0;
  posix_spawn_file_actions_destroy(&actions);
  g_strfreev(env);
  if (ok) ok = waitpid(pid, status, 0) == pid;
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
  std::vector<double> launcher, forward, anchor, trivial;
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
          // Hands one link over through program; the milliseconds to its
          // event in the page, or a negative number when it failed.
          auto forward_once = [&](const char* program, int i) -> double {
            int seen, status = -1;
            {
              std::lock_guard l(shared.mu);
              seen = shared.got;
            }
            auto t0 = Clock::now();
            if (!run_program(program, runtime, {"ferngrove://app/rooms/abcdefghijklmnop#r" + std::to_string(i)},
                             &status) ||
                !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
              std::fprintf(stderr, "the second start of %s failed (status %d)\n", program, status);
              return -1;
            }
            std::unique_lock l(shared.mu);
            if (!shared.cv.wait_for(l, std::chrono::seconds(10), [&] { return shared.got > seen; })) {
              std::fprintf(stderr, "the page got no link from %s\n", program);
              return -1;
            }
            return ms(shared.last_got - t0);
          };
          // One round of each first, unmeasured: page and program caches
          // warm up. The kinds alternate so that load hits them alike.
          for (int i = 0; i <= rounds && !failed; ++i) {
            double l = forward_once(FG_LAUNCHER, i), f = l < 0 ? -1 : forward_once(FG_APP, i);
            if (l < 0 || f < 0) {
              failed = true;
              break;
            }
            int status = -1;
            auto t0 = Clock::now();
            run_program(FG_APP, alone, {"ferngrove://app/rooms/abcdefghijklmnop#a"}, &status);
            double a = ms(Clock::now() - t0);
            t0 = Clock::now();
            run_program("/bin/true", alone, {}, &status);
            double t = ms(Clock::now() - t0);
            if (i == 0) continue;
            launcher.push_back(l);
            forward.push_back(f);
            anchor.push_back(a);
            trivial.push_back(t);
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
  if (!st.ok() || failed || launcher.empty()) {
    std::fprintf(stderr, "benchmark failed%s%s\n", st.ok() ? "" : ": ", st.ok() ? "" : st.error().c_str());
    return 1;
  }
  double l = median(launcher), f = median(forward), a = median(anchor), t = median(trivial);
  std::printf("medians of %d rounds, ms\n", rounds);
  std::printf("second start with a link -> event in the first's page, launcher:     %7.1f  (target 20)\n", l);
  std::printf("second start with a link -> event in the first's page, full program: %7.1f\n", f);
  std::printf("full program, start to exit with no first instance:                  %7.1f\n", a);
  std::printf("trivial program (/bin/true), start to exit:                          %7.1f\n", t);
  std::printf("ratio launcher / full program hand-over: %.2f; launcher / trivial start: %.1f\n", l / f, l / t);
  return 0;
}

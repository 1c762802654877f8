// fg-command-path-bench [rows]
//
// A query's rows (default 10000 x 6 columns) through the command path as a
// window's call takes it: the call's JSON arguments parsed, the command
// table's dispatch onto a worker, the arguments read, the answer written and
// handed to the reply (`take_text`, status byte in front) back on the event
// loop, checked as the reply checks it before WebKit gets it (unless its
// writer marked it well-formed). Timed in CPU
// time of the whole process (every thread) and in wall time per call,
// against a bare sqlite3_step loop over the same statement on the command's
// own connection, and beside it the query command's writer called directly
// (no table, no worker, no event loop): what the path itself adds is the
// difference. The databases' key lives in a real keyring on a private
// session bus, as the product keeps it, so the open is the product's own.
//
// Rounds take turns (path, direct, bare) so that load hits all alike; each
// figure is the median over the rounds of a block's mean.
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "../../tests/support/secret_service.hpp"
#include "open_anchor.hpp"
#include "app_context.hpp"
#include "ferngrove/shell/headless.hpp"
#include "ferngrove/support/utf8.hpp"
#include "lib.hpp"
#include "scaffold.hpp"

namespace {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
namespace db = ferngrove::scaffold;

void die(const std::string& what) {
  std::fprintf(stderr, "fg-command-path-bench: %s\n", what.c_str());
  std::exit(1);
}

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of the calling thread alone: in the path's rounds, what the
// event loop's thread spends on a call (the arguments, the dispatch, the
// wakeup and the reply), the worker's share being the rest.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Cost {
  double cpu = 0, wall = 0, main_cpu = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The process's window `main` without a window, as fg-invoke has it.
class Session {
 public:
  Session() : context_(built()) {
    ferngrove_lib::register_plugins(builder_);
    ferngrove_lib::manage_states(builder_);
    host_ = std::make_unique<shell::HeadlessHost>(context_.identifier, builder_.states(),
                                                  std::set<std::string>{"main"},
                                                  [](std::string_view, std::string_view, const std::string&) {});
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (!ferngrove_lib::setup(*host_).ok()) die("setup");
  }
  ~Session() { g_main_loop_unref(loop_); }

  // One call from the text of its arguments to the reply's text checked on
  // the event loop; returns the reply's size.
  size_t call(const std::string& command, const std::string& args) {
    shell::InvokeRequest request;
    request.command = command;
    request.window_label = request.webview_label = "main";
    auto parsed = json::parse(args);
    if (!parsed.ok()) die("arguments: " + parsed.error());
    request.body.content = std::move(parsed).value();
    size_t size = 0;
    bool done = false;
    std::string failed;
    auto resolver = std::make_shared<shell::Resolver>(command, [&](shell::Outcome o) {
      shell::ReplyText text = o.take_text(o.ok ? "1" : "0");
      shell::AppHandle::run_on_main([&, text = std::move(text)] {
        // What the reply does before WebKit takes the text.
        if (!text.known_utf8() && !ferngrove::support::utf8::valid(text.view())) failed = "the reply is not UTF-8";
        if (text.view()[0] != '1') failed = std::string(text.view());
        size = text.view().size();
        done = true;
        g_main_loop_quit(loop_);
      });
    });
    if (!ferngrove_lib::handle_invoke(*host_, std::move(request), resolver)) die("unknown command " + command);
    resolver.reset();
    while (!done) g_main_loop_run(loop_);
    if (!failed.empty()) die(command + ": " + failed);
    return size;
  }

  ferngrove_lib::ScaffoldSqlState& state() { return host_->state<ferngrove_lib::ScaffoldSqlState>(); }

 private:
  static ferngrove_lib::AppContext built() {
    auto c = ferngrove_lib::build_app_context();
    if (!c.ok()) die(c.error());
    return std::move(c).value();
  }
  ferngrove_lib::AppContext context_;
  shell::Builder builder_;
  std::unique_ptr<shell::HeadlessHost> host_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 10000;
  if (rows <= 0) die("usage: fg-command-path-bench [rows]");
  fg_test::PrivateBus bus;
  fg_test::Keyring keyring(bus);
  keyring.start();
  for (const auto& [k, v] : keyring.env()) setenv(k.c_str(), v.c_str(), 1);
  unsetenv("DISPLAY");

  Session session;
  session.call("scaffold_sql_open", R"({"db":"bench"})");
  // The call's arguments as the page sends them.
  auto args_of = [](const std::string& sql) {
    json::Value a = json::Value::object();
    a.set("db", json::Value("bench"));
    a.set("sql", json::Value(sql));
    a.set("params", json::Value::array());
    return json::write(a);
  };
  session.call("scaffold_sql_exec", args_of("CREATE TABLE notes(id INTEGER PRIMARY KEY, title TEXT, body TEXT, "
                                            "score REAL, created INTEGER, tag TEXT)"));
  session.call("scaffold_sql_exec",
               args_of("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(rows) +
                       ") INSERT INTO notes SELECT i, 'Note number ' || i, 'Body text of the note, long enough to "
                       "look like a real one: ' || hex(randomblob(16)), i * 0.25, 1700000000000 + i, 'tag' || (i % 17) "
                       "FROM n"));
  const std::string select = "SELECT id, title, body, score, created, tag FROM notes";
  const std::string args = args_of(select);

  sqlite3* own = nullptr;
  {
    auto reg = session.state().connections();
    if (!reg.ok()) die(reg.error());
    auto e = (*reg)->find(db::ConnectionKeyView{"main", "bench"});
    if (e == (*reg)->end()) die("the database is not open");
    auto l = e->second->connection.lock();
    own = (**l)->get();
  }
  size_t touched = 0;
  auto bare = [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(own, select.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      touched += ferngrove::scaffold::bench::touch_notes_row(st);
    }
    sqlite3_finalize(st);
  };
  size_t path_bytes = 0, direct_bytes = 0;
  auto path = [&] { path_bytes = session.call("scaffold_sql_query", args); };
  auto direct = [&] {
    auto r = db::scaffold_sql_query_text(session.state(), "main", "bench", select, {}, std::nullopt);
    if (!r.ok()) die(r.error());
    shell::Outcome o{true, json::Value(), std::make_shared<ferngrove::support::TextBuffer>(std::move(r).value())};
    shell::ReplyText text = o.take_text("1");
    if (!text.known_utf8() && !ferngrove::support::utf8::valid(text.view())) die("not UTF-8");
    direct_bytes = text.view().size();
  };

  constexpr int kRounds = 15, kBlock = 20;
  auto block = [&](const std::function<void()>& fn) {
    Cost c;
    const double cpu0 = cpu_ms(), wall0 = wall_ms(), main0 = thread_cpu_ms();
    for (int i = 0; i < kBlock; ++i) fn();
    c.main_cpu = (thread_cpu_ms() - main0) / kBlock;
    c.cpu = (cpu_ms() - cpu0) / kBlock;
    c.wall = (wall_ms() - wall0) / kBlock;
    return c;
  };
  for (int i = 0; i < 3; ++i) {
    path();
    direct();
    bare();
  }
  if (path_bytes != direct_bytes) die("the two answers differ in size");
  std::vector<double> pc, pw, pm, dc, dw, bc, bw, ratio, added;
  for (int r = 0; r < kRounds; ++r) {
    Cost p = block(path), d = block(direct), b = block(bare);
    pc.push_back(p.cpu);
    pw.push_back(p.wall);
    pm.push_back(p.main_cpu);
    dc.push_back(d.cpu);
    dw.push_back(d.wall);
    bc.push_back(b.cpu);
    bw.push_back(b.wall);
    ratio.push_back(p.cpu / b.cpu);
    added.push_back(p.cpu - d.cpu);
  }
  std::ifstream load("/proc/loadavg");
  std::string l1, l5, l15;
  load >> l1 >> l5 >> l15;
  std::printf("query %ld rows x 6 columns, reply %zu bytes; medians of %d rounds of %d calls, per call (load %s %s %s)\n",
              rows, path_bytes, kRounds, kBlock, l1.c_str(), l5.c_str(), l15.c_str());
  std::printf("  through the command path:      CPU %7.3f ms  wall %7.3f ms\n", median(pc), median(pw));
  std::printf("  the query's writer directly:   CPU %7.3f ms  wall %7.3f ms\n", median(dc), median(dw));
  std::printf("  bare sqlite3_step loop:        CPU %7.3f ms  wall %7.3f ms\n", median(bc), median(bw));
  std::printf("  command path / bare loop, CPU: %.2fx (median of the rounds' ratios; target <= 2.00x)\n",
              median(ratio));
  std::printf("  what the path adds to the writer, CPU: %.3f ms a call\n", median(added));
  std::printf("  of the path's CPU, on the event loop's thread: %.3f ms a call\n", median(pm));
  return touched == 0;
}

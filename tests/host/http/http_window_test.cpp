// The fetch plug-in in real windows under Xvfb, with the application's
// plug-ins and access rules: the scope reaches the plug-in through the
// shell's access check, and a window's requests end when its page is
// replaced or the window is destroyed.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "../../support/page_harness.hpp"
#include "ferngrove/shell/testing.hpp"
#include "lib.hpp"
#include "http_server.hpp"

namespace {

using namespace page_harness;
using http_test::Connection;
using http_test::LoopbackServer;
using http_test::SeenRequest;

// A path whose request never gets an answer: the server notes its arrival
// and then whether the client dropped the connection.
struct Stalled {
  // Each promise can be set only once, so the page must request each stalled path a single time; a
  // second arrival would make set_value throw.
  std::promise<void> arrived;
  std::promise<bool> closed;
  // Initialised from the promises, so these two members must stay declared after them. Being
  // shared, they can be waited on and read more than once.
  std::shared_future<void> arrived_f = arrived.get_future().share();
  std::shared_future<bool> closed_f = closed.get_future().share();
};

TEST(HttpWindows, RequestsEndWithTheirPage) {
  std::map<std::string, Stalled> stalled;  // outlives the server's threads
  LoopbackServer server;
  for (const char* path : {"/slow-main", "/slow-second"}) {
    // A map entry keeps its address when others are added, so the handler and the waiting workers
    // can hold a reference to it.
    Stalled& s = stalled[path];
    server.on(path, [&s](const SeenRequest&, Connection& c) {
      // Set before the blocking wait, so the page can learn that the request is in flight while
      // its connection is still held open.
      s.arrived.set_value();
      s.closed.set_value(c.wait_closed(20000));
    });
  }
  // One page plays three parts, chosen by its query. Without one, it stalls a request, waits for
  // its arrival and replaces itself, passing the request id and the refusal on in the address
  // because script state is lost. With rid, it checks that the old request has ended, then opens a
  // window with second, which stalls its own request until test_close destroys it. Each wait for
  // arrived comes before the step that ends the request, so there is a connection to see closing.
  const std::string page = R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const fg = window.__FERNGROVE__;
const BASE = )" + json::write(Json(server.url(""))) + R"(;
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
const fetchOf = (url) => fg.core.invoke('plugin:http|fetch', new Uint8Array(0),
  { headers: { 'x-fg-http-request': JSON.stringify({ method: 'GET', url, headers: [] }) } });
const stall = async (path) => {
  const rid = await fetchOf(BASE + path);
  fg.core.invoke('plugin:http|fetch_send', { rid }).catch(() => {});
  return rid;
};
(async () => {
  const q = new URLSearchParams(location.search);
  if (q.has('second')) {
    await stall('/slow-second');
    return;
  }
  if (!q.has('rid')) {
    const refused = await settle(fetchOf('ftp://127.0.0.1/x'));
    const rid = await stall('/slow-main');
    await fg.core.invoke('test_wait', { path: '/slow-main', what: 'arrived' });
    location.replace('/index.html?rid=' + rid + '&refused=' + encodeURIComponent(JSON.stringify(refused)));
    return;
  }
  const out = { refused: JSON.parse(q.get('refused')) };
  const rid = Number(q.get('rid'));
  out.mainClosed = await fg.core.invoke('test_wait', { path: '/slow-main', what: 'closed' });
  out.old = await settle(fg.core.invoke('plugin:http|fetch_send', { rid }));
  out.opened = await fg.core.invoke('window_open', { route: '/index.html?second' });
  await fg.core.invoke('test_wait', { path: '/slow-second', what: 'arrived' });
  out.destroyed = await fg.core.invoke('test_close', { label: out.opened });
  out.secondClosed = await fg.core.invoke('test_wait', { path: '/slow-second', what: 'closed' });
  fg.core.invoke('test_report', out);
})().catch((e) => fg.core.invoke('test_report', { error: String(e) }));
</script></body></html>)";

  TempHome home("fg-http-window");
  std::mutex mu;
  std::vector<std::string> destroyed;
  // Stays empty unless the page reports, which tells a run that ended early from one with wrong
  // results.
  std::optional<Json> report;
  shell::Builder b;
  add_application(b, mu, destroyed);
  b.invoke_handler([&](shell::AppHandle& app, shell::InvokeRequest&& req, shell::ResolverPtr r) -> bool {
     // The page's fetch call carries bytes, not JSON, so a byte body is given null arguments here.
     const Json& args = req.body.is_bytes() ? Json() : req.body.json();
     if (req.command == "test_report") {
       report = args;
       r->resolve(Json());
       app.exit();
       return true;
     }
     if (req.command == "test_wait") {
       Stalled& s = stalled.at(args.find("path")->as_string());
       // Worked out before the job is queued, because args may refer into req, which is gone by
       // the time the worker runs.
       const bool closed = args.find("what")->as_string() == "closed";
       // Waits off the event loop, which the plug-in's answers go through.
       app.workers().submit([&s, closed, r] {
         if (!closed) {
           bool in = s.arrived_f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
           return r->resolve(Json(in));
         }
         // get() would block on an unset promise, so it is reached only once the wait has
         // succeeded. A timeout and a connection that stayed open both answer false.
         bool done = s.closed_f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
         r->resolve(Json(done && s.closed_f.get()));
       });
       return true;
     }
     if (req.command == "test_close") {
       r->resolve(Json(close_window(app, args.find("label")->as_string())));
       return true;
     }
     return ferngrove_lib::handle_invoke(app, std::move(req), std::move(r));
   }).setup(application_setup(90));
  shell::RunConfig c = application_config("test.ferngrove.http-window", page);
  auto st = b.run(c);
  disarm_timeout();
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_TRUE(report) << "the page did not report";
  const Json& r = *report;
  EXPECT_EQ(json::write(at(r, "error")), "null");
  EXPECT_EQ(json::write(at(r, "refused")),
            R"({"ok":false,"e":"url not allowed on the configured scope: ftp://127.0.0.1/x"})");
  EXPECT_EQ(json::write(at(r, "mainClosed")), "true");
  const Json& old = at(r, "old");
  EXPECT_EQ(json::write(at(old, "ok")), "false");
  // rfind from position 0 gives 0 only if the text starts with the prefix; a value that is not a
  // string becomes 1 and fails.
  EXPECT_EQ(at(old, "e").is_string() ? at(old, "e").as_string().rfind("unknown request id ", 0) : 1u, 0u)
      << json::write(old);
  EXPECT_EQ(json::write(at(r, "opened")), R"("w-1")");
  EXPECT_EQ(json::write(at(r, "destroyed")), "true");
  EXPECT_EQ(json::write(at(r, "secondClosed")), "true");
  for (const auto& seen : server.seen()) EXPECT_NE(seen.path, "/x");
}

}  // namespace

// http-bench: a real page under a real webview (run under
// xvfb-run -a -s "-screen 0 1280x800x24") pulls 16 MiB bodies from a
// loopback server through the HTTP fetch plug-in, and the same bytes with
// the webview's own fetch() in the same run (the anchor). It also times the
// shell's answer channel for body chunks written as base64 (what the plug-in
// sends) against latin1 text (one character per byte), decoding both into
// bytes in the page.
// Prints MiB/s and ratios; a plug-in ratio near 1.0 means the plug-in costs
// no more than the webview's own network stack.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "ferngrove/shell/api_scripts.hpp"
#include "ferngrove/shell/app.hpp"
#include "ferngrove/shell/plugin_http.hpp"
#include "ferngrove/support/base64.hpp"
#include "http_server.hpp"

namespace {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;

constexpr size_t kBody = 16u * 1024 * 1024;
size_t chunk_size = 512u * 1024;  // http-bench [chunk KiB], as the plug-in

// Text like a service's JSON answers, and bytes like a file download.
std::string text_body() {
  std::string s;
  while (s.size() < kBody) s += "{\"id\":\"" + std::to_string(s.size()) + "\",\"title\":\"Caf\xc3\xa9 notes\",\"done\":false},";
  s.resize(kBody);
  return s;
}
std::string binary_body() {
  std::mt19937 rng(7);
  std::string s(kBody, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

constexpr std::string_view kPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const fg = window.__FERNGROVE__;
  const params = new URLSearchParams(location.search);
  const base = params.get('base'), CHUNKS = Number(params.get('chunks'));
  const decodeLatin1 = (t) => { const u = new Uint8Array(t.length); for (let i = 0; i < t.length; i++) u[i] = t.charCodeAt(i); return u; };
  const decodeBase64 = (t) => decodeLatin1(atob(t));
  const viaPlugin = async (url) => {
    const t0 = performance.now();
    const meta = JSON.stringify({ method: 'GET', url, headers: [], redirect: 'follow' });
    const rid = await fg.core.invoke('plugin:http|fetch', new ArrayBuffer(0), { headers: { 'x-fg-http-request': meta } });
    const head = await fg.core.invoke('plugin:http|fetch_send', { rid });
    let bytes = decodeBase64(head.base64).length, done = head.done, reads = 0;
    while (!done) {
      const c = await fg.core.invoke('plugin:http|fetch_read_body', { rid });
      bytes += decodeBase64(c.base64).length;
      done = c.done;
      reads++;
    }
    return { bytes, reads, ms: performance.now() - t0 };
  };
  const viaWebview = async (url) => {
    const t0 = performance.now();
    const bytes = (await (await fetch(url, { cache: 'no-store' })).arrayBuffer()).byteLength;
    return { bytes, ms: performance.now() - t0 };
  };
  const channel = async (kind, encoding) => {
    const t0 = performance.now();
    let bytes = 0;
    for (let i = 0; i < CHUNKS; i++) {
      const r = await fg.core.invoke('bench_chunk', { kind, encoding });
      bytes += (encoding === 'latin1' ? decodeLatin1(r) : decodeBase64(r)).length;
    }
    return { bytes, ms: performance.now() - t0 };
  };
  // Three interleaved rounds after a warm-up; the best of each, so that a
  // busy moment of a shared machine does not decide.
  const out = {};
  const best = (a, b) => (!a || b.ms < a.ms ? b : a);
  for (let round = 0; round < 4; round++) {
    for (const kind of ['text', 'binary']) {
      const o = out[kind] ??= {};
      const runs = { plugin: await viaPlugin(base + '/' + kind), webview: await viaWebview(base + '/' + kind),
                     latin1: await channel(kind, 'latin1'), base64: await channel(kind, 'base64') };
      if (round > 0) for (const k of Object.keys(runs)) o[k] = best(o[k], runs[k]);
    }
  }
  fg.core.invoke('bench_report', out);
})().catch((e) => fg.core.invoke('bench_report', { error: String(e) }));
</script></body></html>)HTML";

// A chunk as one character U+0000-U+00FF (in UTF-8) per byte: the other
// way bytes could cross the JSON-text answer.
std::string latin1_text(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < 0x80) {
      out.push_back(static_cast<char>(data[i]));
    } else {
      out.push_back(static_cast<char>(0xC0 | (data[i] >> 6)));
      out.push_back(static_cast<char>(0x80 | (data[i] & 0x3F)));
    }
  }
  return out;
}

double mib_per_s(const Json& r) {
  return static_cast<double>(r.find("bytes")->as_uint()) / (1024.0 * 1024.0) / (r.find("ms")->as_double() / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::atoi(argv[1]) > 0) chunk_size = static_cast<size_t>(std::atoi(argv[1])) * 1024;
  char tmpl[] = "/tmp/fg-http-bench-XXXXXX";
  std::filesystem::path home = mkdtemp(tmpl);
  const std::string bodies[] = {text_body(), binary_body()};
  http_test::LoopbackServer server(0);
  for (int i = 0; i < 2; ++i) {
    const std::string& body = bodies[i];
    server.on(i == 0 ? "/text" : "/binary", [&body](const http_test::SeenRequest&, http_test::Connection& c) {
      c.write(http_test::response(200, "OK", {"Access-Control-Allow-Origin: *", "Content-Type: application/octet-stream"},
                                  body));
    });
  }
  std::optional<Json> report;
  shell::Builder b;
  shell::HttpOptions options;
  options.cache_dir = home / "cache";
  options.chunk_bytes = chunk_size;
  b.plugin(shell::http_plugin(options));
  b.invoke_handler([&](shell::AppHandle& app, shell::InvokeRequest&& req, shell::ResolverPtr r) {
    if (req.command == "bench_report") {
      report = req.body.json();
      r->resolve(Json());
      app.exit();
      return true;
    }
    if (req.command == "bench_chunk") {
      // A body-sized chunk as the plug-in would send it, or as base64.
      const Json& args = req.body.json();
      const std::string& body = bodies[args.find("kind")->as_string() == "text" ? 0 : 1];
      const auto* p = reinterpret_cast<const uint8_t*>(body.data());
      if (args.find("encoding")->as_string() == "latin1")
        r->resolve(Json(latin1_text(p, chunk_size)));
      else
        r->resolve(Json(ferngrove::support::base64::encode(p, chunk_size)));
      return true;
    }
    return false;
  });
  shell::RunConfig c;
  c.identifier = "bench.ferngrove.http";
  shell::WindowOptions w;
  w.label = "main";
  w.url = "index.html?chunks=" + std::to_string(kBody / chunk_size) + "&base=" + server.url("");
  w.title = "http bench";
  c.windows.push_back(w);
  c.assets = [](std::string_view path) -> ferngrove::support::Result<shell::ServedAsset> {
    if (path != "/index.html") return ferngrove::support::err("not found");
    shell::ServedAsset a;
    a.mime_type = "text/html";
    a.body.assign(kPage.begin(), kPage.end());
    return a;
  };
  for (auto s : shell::global_api_scripts()) c.page_scripts.push_back(s);
  // The fetch commands get their scope from the access check, as in the
  // application: here the loopback server only.
  auto loopback = std::make_shared<const shell::CommandScope>(
      shell::CommandScope{{json::parse(R"({"url":"http://127.0.0.1:*/**"})").value()}, {}});
  c.access = [loopback](std::string_view command, std::string_view,
                        std::string_view) -> ferngrove::support::Result<shell::AccessGrant> {
    return shell::AccessGrant{command.rfind("plugin:http|", 0) == 0 ? loopback : nullptr};
  };
  auto st = b.run(c);
  std::filesystem::remove_all(home);
  if (!st.ok()) {
    std::fprintf(stderr, "http-bench: %s\n", st.error().c_str());
    return 1;
  }
  if (!report || report->find("error")) {
    std::fprintf(stderr, "http-bench: %s\n", report ? json::write(*report).c_str() : "no report");
    return 1;
  }
  for (const char* kind : {"text", "binary"}) {
    const Json& k = *report->find(kind);
    double plugin = mib_per_s(*k.find("plugin")), webview = mib_per_s(*k.find("webview"));
    double l1 = mib_per_s(*k.find("latin1")), b64 = mib_per_s(*k.find("base64"));
    std::printf("%-6s plug-in %7.1f MiB/s (%llu reads)  webview fetch %7.1f MiB/s  ratio %.2f\n", kind, plugin,
                static_cast<unsigned long long>(k.find("plugin")->find("reads")->as_uint()), webview, plugin / webview);
    std::printf("%-6s answer channel: latin1 %7.1f MiB/s  base64 %7.1f MiB/s  latin1/base64 %.2f\n", kind, l1, b64,
                l1 / b64);
  }
  return 0;
}

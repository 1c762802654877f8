// host-bench media: MiB/s of 2 MiB answers on the fgmedia scheme (the page
// answers each request with media_range_respond), against fetch() of the
// same bytes from the app scheme in the same page and run. Prints both rates
// and their ratio; a ratio of 1.0 or more means the answer path costs no
// more than serving the bytes as a file.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ferngrove/shell/api_scripts.hpp"
#include "ferngrove/shell/app.hpp"
#include "lib.hpp"
#include "media_range.hpp"

namespace {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;

// The page takes its length from the blob it fetches, so this one constant sets the size of both
// transfers.
constexpr size_t kBody = 2u * 1024 * 1024;

// The listener must be registered before the first fgmedia fetch, because it is what answers those
// requests. Each fetch is awaited in turn, so the timing covers one request at a time: 40 rounds
// of 2 MiB make 80 MiB per measured run.
constexpr std::string_view kPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const fg = window.__FERNGROVE__;
  const rounds = 40;
  const token = '0123456789abcdef0123456789abcdef';
  // The same bytes the app scheme serves as /blob.bin.
  const data = new Uint8Array(await (await fetch('/blob.bin')).arrayBuffer());
  await fg.core.invoke('media_range_reset', {});
  await fg.core.invoke('media_range_open', { token });
  await fg.event.listen('fgmedia:request', (e) => {
    fg.core.invoke('media_range_respond', data, { headers: {
      'x-fg-request-id': String(e.payload.requestId), 'x-fg-status': '206',
      'x-fg-headers': JSON.stringify({ 'content-type': 'application/octet-stream',
                                       'content-range': `bytes 0-${data.length - 1}/${data.length}`,
                                       'access-control-allow-origin': '*' }) } });
  });
  const time = async (url, headers) => {
    let bytes = 0;
    const t0 = performance.now();
    for (let i = 0; i < rounds; i++) bytes += (await (await fetch(url, { headers })).arrayBuffer()).byteLength;
    return { bytes, ms: performance.now() - t0 };
  };
  // Warm both paths once, then alternate so that neither gets a quieter machine.
  await time('/blob.bin?warm', {});
  await time('fgmedia://localhost/' + token, { Range: 'bytes=0-' });
  const app = await time('/blob.bin', {});
  const media = await time('fgmedia://localhost/' + token, { Range: 'bytes=0-' });
  fg.core.invoke('bench_report', { app, media });
})();
</script></body></html>)HTML";

// Runs the shell with one page and blocks in b.run until that page invokes bench_report; that
// handler stores the timings and exits the app, and the rates are worked out afterwards. Returns 0
// with figures printed, 1 without a report.
int bench_media() {
  // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/fg-host-bench-XXXXXX";
  std::filesystem::path home = mkdtemp(tmpl);
  // Set before the plug-ins and states are registered, so that code looking up the XDG folders
  // from here on finds the temporary ones.
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  std::optional<Json> report;
  shell::Builder b;
  ferngrove_lib::register_plugins(b);
  ferngrove_lib::manage_states(b);
  b.register_asynchronous_uri_scheme_protocol(std::string(ferngrove_lib::kMediaScheme),
                                              ferngrove_lib::handle_media_request);
  // Only bench_report is handled here; every other command, the page's media_range calls among
  // them, goes on to the library's own handler. The report is captured by reference and must
  // outlive b.run.
  b.invoke_handler([&report](shell::AppHandle& app, shell::InvokeRequest&& req, shell::ResolverPtr r) {
    if (req.command == "bench_report") {
      report = req.body.json();
      r->resolve(Json());
      app.exit();
      return true;
    }
    return ferngrove_lib::handle_invoke(app, std::move(req), std::move(r));
  });
  shell::RunConfig c;
  c.identifier = "bench.ferngrove.host";
  shell::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  c.windows.push_back(w);
  std::vector<uint8_t> blob(kBody);
  // The cast keeps the low byte, so the values run 7, 138, 13 (269 - 256) and so on, repeating
  // every 256 bytes.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 131 + 7);
  // The blob is held by reference, so it must stay alive until b.run returns. Each answer copies
  // it into the asset body, and that copy is part of the measured app scheme time.
  c.assets = [&blob](std::string_view path) -> ferngrove::support::Result<shell::ServedAsset> {
    shell::ServedAsset a;
    if (path == "/index.html") {
      a.mime_type = "text/html";
      a.body.assign(kPage.begin(), kPage.end());
    } else if (path == "/blob.bin") {
      a.mime_type = "application/octet-stream";
      a.body = blob;
    } else {
      return ferngrove::support::err("not found");
    }
    return a;
  };
  for (auto s : shell::global_api_scripts()) c.page_scripts.push_back(s);
  auto st = b.run(c);
  std::filesystem::remove_all(home);
  // A run can end without an error and still have no report, so both are checked; the code below
  // dereferences the report.
  if (!st.ok() || !report) {
    std::fprintf(stderr, "host-bench media: no report%s%s\n", st.ok() ? "" : ": ", st.ok() ? "" : st.error().c_str());
    return 1;
  }
  // Bytes to MiB, divided by milliseconds as seconds: 83886080 bytes are 80 MiB, which in 500 ms
  // gives 160 MiB/s.
  auto rate = [&](std::string_view key) {
    const Json* m = report->find(key);
    double mib = m->find("bytes")->as_double() / (1024.0 * 1024.0);
    return mib / (m->find("ms")->as_double() / 1000.0);
  };
  double app = rate("app"), media = rate("media");
  std::printf("app scheme fetch      %8.1f MiB/s\n", app);
  std::printf("media_range_respond   %8.1f MiB/s\n", media);
  std::printf("ratio media/app       %8.2f (target >= 1.0)\n", media / app);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view what = argc > 1 ? argv[1] : "media";
  if (what == "media") return bench_media();
  std::fprintf(stderr, "usage: host-bench media\n");
  return 2;
}

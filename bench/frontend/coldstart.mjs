// Cold start to first paint of the entry route: the desktop window (the
// program's WebDriver test copy, which embeds this very dist) against the
// same build in Debian's Chromium, in one run, median of N starts each.
//
// Each start begins at the launch of a fresh process with a fresh profile
// (desktop: the driver's new session, which starts the program; Chromium:
// playwright's launch) and ends at the second animation frame after the
// entry route's heading is in the page, taken on the page's own clock
// (performance.timeOrigin + now, the same wall clock as this process). The
// driver polls the page in both runtimes the same way, so its detection
// delay (one script round trip and at most POLL_MS) is on both sides. The desktop figure also
// carries the driver's session set-up; the Chromium one playwright's.
//
// Usage (under xvfb-run): node coldstart.mjs <dist> <web-dir> <WebKitWebDriver> <ferngrove-automation> [runs]
import { spawn } from "node:child_process";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { createRequire } from "node:module";

const [dist, webDir, driverBin, app, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 7);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Between polls, so that polling does not compete with the start it watches.
const POLL_MS = 10;
const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
// A start whose first screen is not painted within this fails the run.
const START_DEADLINE_MS = 60_000;
async function untilPainted(probe, what) {
  const end = Date.now() + START_DEADLINE_MS;
  for (;;) {
    const painted = await probe().catch(() => null);
    if (painted !== null) return painted;
    if (Date.now() > end) throw new Error(`${what}: no heading painted within ${START_DEADLINE_MS / 1000} s`);
    await sleep(POLL_MS);
  }
}

// Returns the wall time of the second frame after the heading appeared, or
// null while it has not (or another document is loaded).
// The entry route before any account is the sign-in page, whose heading
// sits in no main element.
const PROBE = `
  if (!document.querySelector("body h1")) return null;
  return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.timeOrigin + performance.now()))));`;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// ---- desktop window through WebKitWebDriver ------------------------------
async function desktopStarts() {
  const port = await freePort();
  const home = mkdtempSync(join(tmpdir(), "fg-coldstart-"));
  const driver = spawn(driverBin, [`--port=${port}`, "--host=127.0.0.1"], { stdio: ["ignore", "ignore", "inherit"] });
  const base = `http://127.0.0.1:${port}`;
  const wd = async (method, path, body) => {
    const res = await fetch(base + path, { method, headers: body ? { "content-type": "application/json" } : {}, body: body ? JSON.stringify(body) : undefined });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json.value)}`);
    return json.value;
  };
  const times = [];
  try {
    for (let i = 0; ; i++) {
      try { await wd("GET", "/status"); break; } catch (e) { if (i > 100) throw e; await sleep(100); }
    }
    for (let n = 0; n < runs; n++) {
      const profile = join(home, String(n));
      const run = join(profile, "run");
      mkdirSync(run, { recursive: true, mode: 0o700 });
      const t0 = Date.now();
      const { sessionId } = await wd("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: "/usr/bin/env", args: [
          `HOME=${profile}`, `XDG_DATA_HOME=${profile}/data`, `XDG_CONFIG_HOME=${profile}/config`,
          `XDG_CACHE_HOME=${profile}/cache`, `XDG_RUNTIME_DIR=${run}`, app, "--automation"] } } },
      });
      const painted = await untilPainted(() => wd("POST", `/session/${sessionId}/execute/sync`, { script: PROBE, args: [] }), `desktop start ${n + 1}`);
      times.push(painted - t0);
      await wd("DELETE", `/session/${sessionId}`).catch(() => undefined);
    }
  } finally {
    driver.kill();
    await new Promise((r) => driver.once("exit", r));
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  }
  return times;
}

// ---- the same dist in Chromium -------------------------------------------
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".wasm": "application/wasm" };
async function chromiumStarts() {
  const require = createRequire(join(webDir, "package.json"));
  const { chromium } = require("playwright-core");
  const server = createHttpServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, "index.html");
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const times = [];
  try {
    for (let n = 0; n < runs; n++) {
      const profile = mkdtempSync(join(tmpdir(), "fg-coldstart-chromium-"));
      const t0 = Date.now();
      const ctx = await chromium.launchPersistentContext(profile, {
        executablePath: "/usr/bin/chromium", headless: true,
        args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
      });
      const page = ctx.pages()[0] ?? (await ctx.newPage());
      void page.goto(origin + "/").catch(() => undefined);
      const painted = await untilPainted(() => page.evaluate(`(async () => { ${PROBE} })()`), `chromium start ${n + 1}`);
      times.push(painted - t0);
      await ctx.close();
      rmSync(profile, { recursive: true, force: true });
    }
  } finally {
    server.close();
  }
  return times;
}

const desktop = await desktopStarts();
const browser = await chromiumStarts();
const fmt = (a) => a.map((x) => x.toFixed(0)).join(" ");
console.log(`desktop window: ${fmt(desktop)} ms`);
console.log(`chromium:       ${fmt(browser)} ms`);
console.log(`cold start to first paint of the entry route (median of ${runs}): desktop ${median(desktop).toFixed(0)} ms, ` +
  `chromium ${median(browser).toFixed(0)} ms, ratio desktop/chromium ${(median(desktop) / median(browser)).toFixed(2)}`);

// What the browser suites share: Debian's Chromium, headless with a fresh
// profile, and named checks counted for the exit status.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createRequire } from "node:module";

// `extra` adds launch options and command-line switches of a suite's own.
export async function launchChromium(webDir, { args = [], ...options } = {}) {
  const require = createRequire(join(resolve(webDir), "package.json"));
  const { chromium } = require("playwright-core");
  const profile = mkdtempSync(join(tmpdir(), "fg-chromium-"));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", ...args],
    ...options,
  });
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function checks() {
  let failures = 0;
  return {
    check(name, ok, detail = "") {
      console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok ? "" : " " + detail}`);
      if (!ok) failures++;
    },
    get failures() {
      return failures;
    },
  };
}

// The loopback origin of a server once it listens.
export async function listen(server) {
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return `http://127.0.0.1:${server.address().port}`;
}

// The profile's first tab, collecting the page's uncaught errors.
export async function firstPage(browser) {
  const page = browser.pages()[0] ?? (await browser.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  return { page, errors };
}

// A loopback server of a built front end: every unknown path answers with
// index.html, as the shell and the web host do; `policy` adds the
// content-security-policy header. Answers the server and its origin.
export async function serveDist(dist, { policy } = {}) {
  const { createServer } = await import("node:http");
  const { readFileSync, existsSync, statSync } = await import("node:fs");
  const { extname, normalize } = await import("node:path");
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".wasm": "application/wasm" };
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, "index.html");
    const headers = { "content-type": types[extname(file)] ?? "application/octet-stream" };
    if (policy) headers["content-security-policy"] = policy;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return { server, origin: await listen(server) };
}

// A benchmark's page script bundled with the front end's own Vite (its
// packages resolved from web/, aliases for those the page names itself);
// `solid` compiles the page's components with the front end's Solid, for
// the browser.
// inline: the chunks the page loads later (a lazily loaded engine) go into
// the one script, since only that script is served.
export async function bundlePage(webDir, entry, alias = {}, { solid = false, inline = false } = {}) {
  const { createRequire } = await import("node:module");
  const { pathToFileURL } = await import("node:url");
  const require = createRequire(join(resolve(webDir), "package.json"));
  const { build } = await import(pathToFileURL(require.resolve("vite")).href);
  const plugins = solid ? [(await import(pathToFileURL(require.resolve("vite-plugin-solid")).href)).default()] : [];
  const bundle = await build({
    configFile: false, root: resolve(webDir), logLevel: "warn", plugins,
    resolve: solid ? { alias, conditions: ["browser", "module", "import", "default"] } : { alias },
    build: {
      write: false, minify: true, lib: { entry, formats: ["es"], fileName: "page" },
      ...(inline ? { rollupOptions: { output: { codeSplitting: false } } } : {}),
    },
  });
  return (Array.isArray(bundle) ? bundle[0] : bundle).output[0].code;
}

// A loopback page that runs one script (a benchmark's bundle): "/" is the
// page, "/page.js" the script. Answers the server and its origin.
export async function servePageScript(script, title) {
  const { createServer } = await import("node:http");
  const server = createServer((req, res) => {
    if (req.url === "/page.js") {
      res.writeHead(200, { "content-type": "text/javascript" });
      return res.end(script);
    }
    res.writeHead(200, { "content-type": "text/html" });
    res.end(`<!doctype html><title>${title}</title><script type="module" src="/page.js"></script>`);
  });
  return { server, origin: await listen(server) };
}

// A benchmark's page: the bundled script on a page of its own in Chromium,
// `window[entry]()` awaited there and its answer returned; the page's errors
// are printed, since a benchmark that throws prints no figures.
export async function runPageBench(webDir, script, { title, entry, viewport } = {}) {
  const { server, origin } = await servePageScript(script, title);
  const chromium = await launchChromium(webDir);
  try {
    const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
    if (viewport) await page.setViewportSize(viewport);
    page.on("pageerror", (e) => console.log(`page error: ${e}`));
    await page.goto(origin + "/");
    await page.waitForFunction((name) => typeof window[name] === "function", entry);
    return await page.evaluate((name) => window[name](), entry);
  } finally {
    await chromium.close();
    server.close();
  }
}

// Signed out, the app shows sign-in: a driven page may ask for the local test
// generation instead, which opens on the next page load. The first page may
// move on to another address by itself while it is asked, so a question cut
// off by that is asked again on the page that follows.
export async function useLocalGeneration(page, origin, kind = "1") {
  await page.goto(origin + "/");
  for (let i = 0; ; i++) {
    try {
      await page.evaluate((k) => localStorage.setItem("fg:automation:local-generation", k), kind);
      // What the first page still does as it settles (it may replace its
      // address) would otherwise cut off the test's next navigation.
      await page.waitForLoadState("networkidle");
      return;
    } catch (e) {
      if (i >= 5 || !/Execution context was destroyed/.test(String(e))) throw e;
      await page.waitForLoadState("load");
    }
  }
}

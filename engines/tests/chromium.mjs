// node chromium.mjs <engines dist>
// Loads the crypto wrapper in a real Chromium page served from loopback, the
// way the front end imports it: module with top-level await, the engine
// fetched as application/wasm and compiled while streaming. The suite's
// memory, rooms, links and wrapper cases run in the same page, on an engine
// of their own.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { join, normalize, extname, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { reportChecks } from "./helpers.mjs";

const dist = process.argv[2];
const testsDir = dirname(fileURLToPath(import.meta.url));
const types = { ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm", ".html": "text/html" };
const page = `<!doctype html><meta charset="utf-8"><title>crypto</title><script type="module">
import crypto from "/dist/crypto/index.js";
import * as glue from "/dist/glue/engine.js";
import * as wrapper from "/dist/crypto/wrapper.js";
import { memoryCases } from "/tests/suite.mjs";
import { cases as roomCases } from "/tests/suite_rooms.mjs";
import { cases as linkCases } from "/tests/suite_links.mjs";
import { cases as wrapperCases } from "/tests/suite_wrapper.mjs";
import { cases as storeCases } from "/tests/suite_store.mjs";
import store from "/dist/store/index.js";
import * as storeModule from "/dist/store/module.js";
const key = crypto.generateVaultKey();
const sealed = crypto.encrypt("round trip ✓", key);
let tampered = "opened";
try { crypto.decrypt({ ...sealed, ciphertext: crypto.toBase64(crypto.fromBase64(sealed.ciphertext).map((b, i) => i === 0 ? b ^ 1 : b)) }, key); }
catch (e) { tampered = e.message; }
const engine = await glue.loadEngine("/dist/crypto/ferngrove_crypto.wasm?suite");
const rooms = [];
for (const [title, fn] of [...memoryCases, ...roomCases, ...linkCases, ...wrapperCases]) {
  try { await fn({ crypto: wrapper.createCrypto(engine), engine, glue, wrapper, name: "chromium" }); rooms.push([title, null]); }
  catch (e) { rooms.push([title, String(e && e.stack || e)]); }
}
const storeBytes = new Uint8Array(await (await fetch("/dist/store/ferngrove_store.wasm?suite")).arrayBuffer());
for (const [title, fn] of storeCases) {
  try { await fn({ store, storeModule, storeBytes, glue, name: "chromium" }); rooms.push([title, null]); }
  catch (e) { rooms.push([title, String(e && e.stack || e)]); }
}
window.__result = {
  rooms,
  fingerprint: crypto.clipKeyFingerprint(new TextEncoder().encode("abc")),
  opened: crypto.decrypt(sealed, key),
  tampered,
  streaming: typeof WebAssembly.instantiateStreaming === "function",
};
</script>`;

let wasmRequests = 0;
const server = createServer(async (req, res) => {
  const url = new URL(req.url, "http://localhost");
  if (url.pathname === "/") {
    res.writeHead(200, { "content-type": "text/html" }).end(page);
    return;
  }
  if (url.pathname.startsWith("/tests/") && url.pathname.endsWith(".mjs")) {
    const rel = normalize(url.pathname.slice("/tests/".length));
    if (rel.startsWith("..") || rel.includes("/")) {
      res.writeHead(404).end();
      return;
    }
    try {
      res.writeHead(200, { "content-type": "text/javascript" }).end(await readFile(join(testsDir, rel)));
    } catch {
      res.writeHead(404).end();
    }
    return;
  }
  const rel = normalize(url.pathname).replace(/^\/dist\//, "");
  if (rel.startsWith("..") || !url.pathname.startsWith("/dist/")) {
    res.writeHead(404).end();
    return;
  }
  try {
    const body = await readFile(join(dist, rel));
    if (rel.endsWith(".wasm") && url.search === "") wasmRequests++;
    res.writeHead(200, { "content-type": types[extname(rel)] ?? "application/octet-stream" }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const port = server.address().port;

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
});
let failed = 0;
try {
  const context = await browser.newContext();
  const tab = await context.newPage();
  const errors = [];
  tab.on("pageerror", (e) => errors.push(e.message));
  await tab.goto(`http://127.0.0.1:${port}/`);
  await tab.waitForFunction(() => window.__result !== undefined || false, null, { timeout: 60000 }).catch(() => {});
  const r = await tab.evaluate(() => window.__result);
  const checks = [
    ["page answered", r !== undefined && errors.length === 0, errors.join("; ")],
    ["clipKeyFingerprint", r?.fingerprint === "ba78 16bf 8f01 cfea", r?.fingerprint],
    ["seal/open round trip", r?.opened === "round trip ✓", r?.opened],
    ["tampered value refused", r?.tampered === "decryption failed: wrong key or corrupted data", r?.tampered],
    ["each module fetched once over HTTP", wasmRequests === 2, wasmRequests],
    ...(r?.rooms ?? [["rooms cases", "did not run"]]).map(([title, error]) => [title, error === null, error]),
  ];
  failed = reportChecks(checks);
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);

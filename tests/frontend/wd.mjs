// A WebKitWebDriver session on the application's automation copy: start the
// driver, open the window, run scripts in the page, find elements and type
// into them as a user does.
import { spawn } from "node:child_process";
import { freePort } from "./peers.mjs";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export async function startSession(driverBin, app, env, args = []) {
  const port = await freePort();
  const driver = spawn(driverBin, [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "inherit", "inherit"] });
  const base = `http://127.0.0.1:${port}`;
  async function wd(method, path, body) {
    const res = await fetch(base + path, {
      method, headers: body ? { "content-type": "application/json" } : {}, body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json.value)}`);
    return json.value;
  }
  for (let i = 0; ; i++) {
    try { await wd("GET", "/status"); break; } catch (e) { if (i > 100) throw e; await sleep(100); }
  }
  const created = await wd("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation", ...args] } } },
  });
  const s = `/session/${created.sessionId}`;
  const session = {
    wd,
    exec: (script, a = []) => wd("POST", `${s}/execute/sync`, { script, args: a }),
    // script is the body of an async function; its value is the answer.
    run: (script, a = []) => wd("POST", `${s}/execute/async`, {
      args: a, script: `const done = arguments[arguments.length - 1];
        (async () => { ${script} })().then((v) => done({ ok: v }), (e) => done({ error: String(e && e.message || e) }));`,
    }).then((r) => { if (r && "error" in r) throw new Error(r.error); return r?.ok; }),
    go: (url) => wd("POST", `${s}/url`, { url }),
    // Polls a script until it returns something truthy.
    async until(script, what, ms = 60_000) {
      const end = Date.now() + ms;
      let last;
      while (Date.now() < end) {
        try { last = await session.exec(script); if (last) return last; } catch (e) { last = String(e); }
        await sleep(150);
      }
      throw new Error(`timed out waiting for ${what} (${JSON.stringify(last)})`);
    },
    async find(css) {
      const e = await session.until(`return document.querySelector(${JSON.stringify(css)}) ? true : null;`, css);
      void e;
      return (await wd("POST", `${s}/element`, { using: "css selector", value: css }))[ELEMENT];
    },
    async type(css, text, { clear = false } = {}) {
      const id = await session.find(css);
      if (clear) await wd("POST", `${s}/element/${id}/clear`, {});
      await wd("POST", `${s}/element/${id}/value`, { text });
    },
    async click(css) {
      const id = await session.find(css);
      await wd("POST", `${s}/element/${id}/click`, {});
    },
    screenshot: () => wd("GET", `${s}/screenshot`),
    async close() {
      await wd("DELETE", s).catch(() => undefined);
      driver.kill();
      await new Promise((r) => driver.once("exit", r));
    },
  };
  return session;
}

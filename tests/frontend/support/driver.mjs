// WebKitWebDriver for the window tests: a free loopback port, the driver
// started there, W3C WebDriver calls, and polling a page script.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:net";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The programs the driver started (its children), by pid.
function childrenOf(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// A process that has exited but is not reaped yet counts as gone.
function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

// The program holds the single-instance lock until it has exited: a
// session started while the last one's program still shuts down would be
// handed over to it and end at once, leaving the driver waiting for a
// browser that never connects. So an ended session's program is waited for
// (and killed if it lingers).
async function gone(pids, ms = 30_000) {
  const end = Date.now() + ms;
  while (pids.some(running) && Date.now() < end) await sleep(100);
  for (const pid of pids.filter(running)) {
    console.log(`the program ${pid} was still running ${ms / 1000} s after its session ended: killed`);
    try { process.kill(pid, "SIGKILL"); } catch { /* gone meanwhile */ }
  }
  const late = Date.now() + 5_000;
  while (pids.some(running) && Date.now() < late) await sleep(100);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// The driver with the given environment (which the program it starts
// inherits); stopped by stop().
export async function startDriver(driverBin, env) {
  const port = await freePort();
  const child = spawn(driverBin, [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "inherit", "inherit"] });
  // A suite that dies of an uncaught error leaves no driver behind.
  const orphan = () => child.kill("SIGKILL");
  process.once("exit", orphan);
  const base = `http://127.0.0.1:${port}`;
  // Open sessions with their programs' pids.
  const open = new Map();
  async function wd(method, path, body, signal) {
    const began = Date.now();
    // A call the driver holds for long is named as it ends, so a suite that
    // runs out of time says where its time went.
    const slow = setTimeout(() => console.log(`(the driver has held ${method} ${path} for 20 s)`), 20_000);
    const res = await fetch(base + path, {
      method, headers: body ? { "content-type": "application/json" } : {}, body: body ? JSON.stringify(body) : undefined, signal,
    }).finally(() => {
      clearTimeout(slow);
      if (Date.now() - began > 20_000) console.log(`(${method} ${path} answered after ${Math.round((Date.now() - began) / 1000)} s)`);
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json.value)}`);
    return json.value;
  }
  for (let i = 0; ; i++) {
    try { await wd("GET", "/status"); break; } catch (e) { if (i > 100) throw e; await sleep(100); }
  }
  return {
    wd,
    // A session on the program with these arguments; its helpers.
    async session(app, args) {
      // A program that ends before it connects (or never connects) leaves
      // the driver waiting without a deadline of its own.
      const created = await wd("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args } } },
      }, AbortSignal.timeout(120_000)).catch((e) => {
        throw new Error(`the program did not start a driven session within 120 s (${e?.message ?? e}); the driver's programs: ${JSON.stringify(childrenOf(child.pid))}`);
      });
      const id = created.sessionId;
      const programs = childrenOf(child.pid);
      open.set(id, programs);
      const end = async () => {
        open.delete(id);
        await wd("DELETE", `/session/${id}`, undefined, AbortSignal.timeout(30_000)).catch(() => undefined);
        await gone(programs);
      };
      const exec = (script, scriptArgs = []) => wd("POST", `/session/${id}/execute/sync`, { script, args: scriptArgs });
      // An async page script: `body` is the text of an async function body;
      // what it returns (or the text of what it throws, as {error}) comes back.
      const run = (body, scriptArgs = []) => wd("POST", `/session/${id}/execute/async`, {
        args: scriptArgs,
        script: `const done = arguments[arguments.length - 1];
          (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
            .then(done, (e) => done({ error: String(e?.message ?? e), code: e?.code ?? null }));`,
      });
      async function until(script, what, ms = 60_000) {
        const end = Date.now() + ms;
        let last;
        while (Date.now() < end) {
          try { last = await exec(script); if (last) return last; } catch (e) { last = String(e); }
          await sleep(200);
        }
        // Where the page was and what it said, so a report from a run
        // elsewhere shows more than the wait that ran out.
        const seen = await exec(`return { at: location.href, alerts: [...document.querySelectorAll("[role=alert]")].map((e) => e.textContent) };`)
          .catch((e) => ({ unreachable: String(e) }));
        throw new Error(`timed out waiting for ${what} (${JSON.stringify(last)}); the page: ${JSON.stringify(seen)}`);
      }
      // Navigations through the driver, which answers once the new document
      // has loaded: after location.reload() or location.assign() from a page
      // script the next poll may still be answered by the old document.
      // The window loads the app's first page by itself as the driver takes
      // it over; a navigation asked for while that load still runs races it,
      // and the driver's wait for the page could end on the wrong load or on
      // none. So the session starts once that first page has loaded.
      await until(`return document.readyState === "complete" && location.protocol === "fgapp:" ? true : null;`, "the window's first page", 120_000)
        .catch(async (e) => { await end(); throw e; });
      const reload = () => wd("POST", `/session/${id}/refresh`, {});
      const go = (url) => wd("POST", `/session/${id}/url`, { url });
      return { id, exec, run, until, reload, go, end };
    },
    // The driver closes the programs of the sessions still open (killed
    // first, it would leave them running); one that does not go in time is
    // killed.
    async stop() {
      for (const [id, programs] of open) {
        await wd("DELETE", `/session/${id}`, undefined, AbortSignal.timeout(30_000)).catch(() => undefined);
        await gone(programs);
      }
      open.clear();
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill();
        const late = setTimeout(() => child.kill("SIGKILL"), 10_000);
        await exited;
        clearTimeout(late);
      }
      process.removeListener("exit", orphan);
    },
  };
}

export function checker() {
  let failures = 0;
  return {
    check(name, ok, detail = "") {
      console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok ? "" : " " + detail}`);
      if (!ok) failures++;
    },
    fail(message) {
      console.log(`FAIL ${message}`);
      failures++;
    },
    get failures() { return failures; },
  };
}

// A home of the program's own for one suite: everything it keeps goes under
// a temporary folder, its single-instance socket too (so parallel suites
// never meet), and a private, unlocked keyring on its own session bus (the
// desktop's autolaunched bus would start one that waits to be unlocked, and
// the window's encrypted databases keep their keys there). `extra` joins the
// environment. Answers the folder, the environment to start the program
// with, and a clean-up.
export async function appHome(prefix, extra = {}) {
  const { mkdtempSync, mkdirSync, rmSync } = await import("node:fs");
  const { tmpdir } = await import("node:os");
  const { join } = await import("node:path");
  const { startKeyring } = await import("./keyring.mjs");
  const home = mkdtempSync(join(tmpdir(), prefix));
  const run = join(home, "run");
  mkdirSync(run, { mode: 0o700 });
  const keyring = await startKeyring(join(home, "keyring"));
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: run, DBUS_SESSION_BUS_ADDRESS: keyring.address, ...extra,
  };
  return {
    home, env,
    async close() {
      await keyring.stop();
      // The program's web processes may still be writing their caches; what
      // cannot be removed stays in the temporary folder.
      try { rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 }); } catch { /* left behind */ }
    },
  };
}

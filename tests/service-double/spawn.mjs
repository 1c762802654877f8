// Starts the service double as a child process for a test and stops it by
// its process id. startDouble(args) resolves to { url, pid, stop, control }.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

const SERVER = fileURLToPath(new URL("./server.mjs", import.meta.url));

// With { captureLog: true } the double's standard error (its --verbose
// request lines) is collected in .log() instead of passed through.
export function startDouble(args = [], { captureLog = false } = {}) {
  const child = spawn(process.execPath, [SERVER, ...args], { stdio: ["ignore", "pipe", captureLog ? "pipe" : "inherit"] });
  let log = "";
  child.stderr?.on("data", (d) => { log += d; });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => { process.kill(child.pid, "SIGKILL"); reject(new Error("the service double did not start")); }, 30_000);
    child.once("exit", (code) => { clearTimeout(timer); reject(new Error(`the service double exited with ${code}`)); });
    lines.once("line", (line) => {
      clearTimeout(timer);
      const { url } = JSON.parse(line);
      const pid = child.pid;
      const exited = new Promise((r) => child.once("exit", r));
      resolve({
        url, pid,
        log: () => log,
        async stop() {
          try { process.kill(pid, "SIGTERM"); } catch { return; }
          await exited;
        },
        // Calls a control route and answers its JSON.
        async control(method, path, body) {
          const res = await fetch(url + "/__double/" + path, {
            method, headers: body ? { "content-type": "application/json" } : {}, body: body ? JSON.stringify(body) : undefined,
          });
          const json = await res.json();
          if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json)}`);
          return json;
        },
      });
    });
  });
}

// Drops in the real window, whose drop target the manifest turns off: a
// drag the page starts itself still reaches the page with its data (the
// Tasks boards and Desk folders rely on it), and a link dragged in from
// another program is refused: no drop reaches the page and the link does
// not load in place of the application. The drags go through the X
// server's own pointer (xdotool), so GTK's drag handling carries them.
// Usage: node window-drops.mjs <WebKitWebDriver> <ferngrove-automation>
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { checker, sleep } from "./support/driver.mjs";
import { startSession } from "./wd.mjs";

const [driverBin, app] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), "fg-drops-wd-"));
const run = join(home, "run");
mkdirSync(run, { mode: 0o700 });
const env = {
  ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
  XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: run,
};
const result = checker();
const xdo = (...args) => execFileSync("xdotool", args.map(String)).toString().trim();

// Press at one screen point, move past GTK's drag threshold in steps,
// release at another.
async function drag([x0, y0], [x1, y1]) {
  xdo("mousemove", x0, y0);
  await sleep(200);
  xdo("mousedown", 1);
  for (let i = 1; i <= 15; i++) {
    xdo("mousemove", Math.round(x0 + ((x1 - x0) * i) / 15), Math.round(y0 + ((y1 - y0) * i) / 15));
    await sleep(60);
  }
  await sleep(300);
  xdo("mouseup", 1);
  await sleep(600);
}

let s, source;
try {
  s = await startSession(driverBin, app, env);
  await s.go("fgapp://localhost/");
  await s.until(`return document.readyState === "complete" ? true : null;`, "the first page");
  const win = xdo("search", "--sync", "--onlyvisible", "--class", "ferngrove").split("\n")[0];
  const at = xdo("getwindowgeometry", "--shell", win);
  const wx = Number(/X=(\d+)/.exec(at)[1]), wy = Number(/Y=(\d+)/.exec(at)[1]);
  // A drag source and a drop target of the page's own.
  await s.exec(`
    const a = document.createElement("div"), b = document.createElement("div");
    a.id = "fg-drag"; a.draggable = true; a.textContent = "drag";
    b.id = "fg-drop"; b.textContent = "drop";
    Object.assign(a.style, { position: "fixed", left: "40px", top: "80px", width: "120px", height: "60px", background: "#c33", zIndex: 2147483647 });
    Object.assign(b.style, { position: "fixed", left: "400px", top: "300px", width: "240px", height: "160px", background: "#3c3", zIndex: 2147483647 });
    window.__drops = [];
    a.addEventListener("dragstart", (e) => e.dataTransfer.setData("application/x-ferngrove-task", "t1"));
    b.addEventListener("dragover", (e) => e.preventDefault());
    document.addEventListener("drop", (e) => { e.preventDefault(); window.__drops.push(e.dataTransfer.getData("application/x-ferngrove-task") || "outside"); }, true);
    document.body.append(a, b);
    return true;`);
  await drag([wx + 100, wy + 110], [wx + 520, wy + 380]);
  const inPage = await s.exec("return window.__drops;");
  result.check("a drag within the page drops with its data", JSON.stringify(inPage) === '["t1"]', JSON.stringify(inPage));

  // A link from another program, dropped on the page's drop target.
  source = spawn("/usr/bin/python3", [join(import.meta.dirname, "support", "drag-source.py"), 1200, 600, "https://example.invalid/elsewhere"],
    { env, stdio: ["ignore", "pipe", "inherit"] });
  let said = "";
  await new Promise((resolve, reject) => {
    source.stdout.on("data", (d) => { said += String(d); if (said.includes("ready")) resolve(); });
    source.once("exit", (code) => reject(new Error(`drag source ended (${code})`)));
  });
  await sleep(300);
  await drag([1240, 640], [wx + 520, wy + 380]);
  await sleep(500);
  const after = await s.exec("return { drops: window.__drops, href: location.href };");
  result.check("the other program's drag began and nobody took it", /begin[\s\S]*failed/.test(said), JSON.stringify(said));
  result.check("a link dragged in from another program is refused and does not load",
    JSON.stringify(after.drops) === '["t1"]' && after.href.startsWith("fgapp://localhost/"), JSON.stringify(after));
} catch (e) {
  result.fail(`run: ${e.stack ?? e}`);
} finally {
  if (source && source.exitCode === null) source.kill();
  await s?.close();
  rmSync(home, { recursive: true, force: true });
}
process.exit(result.failures ? 1 : 0);

// Tasks in the real window: the automation copy under WebKitWebDriver
// (xvfb-run), on the local generation a driven page may ask for. The same
// scenario as in Chromium (tasks-scenario.mjs); its drag goes through the X
// server's own pointer (xdotool), so the window's GTK drag handling, with
// the manifest's drop target off, is what carries it.
// Usage: node tasks-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { checker, sleep } from "./support/driver.mjs";
import { startSession } from "./wd.mjs";
import { pageCall, poll, tasksScenario } from "./tasks-scenario.mjs";

const [driverBin, app] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), "fg-tasks-wd-"));
const run = join(home, "run");
mkdirSync(run, { mode: 0o700 });
const env = {
  ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
  XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: run,
};
const result = checker();
const xdo = (...args) => execFileSync("xdotool", args.map(String)).toString().trim();

let s;
try {
  s = await startSession(driverBin, app, env);
  await s.go("fgapp://localhost/");
  await s.until(`return document.readyState === "complete" ? true : null;`, "the first page");
  // Signed out, the app shows sign-in: the views open over the local
  // generation a driven page may ask for.
  await s.exec(`localStorage.setItem("fg:automation:local-generation", "1"); return true;`);
  const xwin = xdo("search", "--sync", "--onlyvisible", "--class", "ferngrove").split("\n")[0];
  const runIn = (fn, arg) => s.run(pageCall(fn, arg));
  const opened = () => poll(runIn, () => document.readyState === "complete" && !!window.__fgTest()?.services?.tasks);
  const driver = {
    async go(path) {
      await s.go(`fgapp://localhost${path}`);
      await opened();
    },
    async reload() {
      await s.wd("POST", `/session/${s.id}/refresh`, {});
      await opened();
    },
    wait: (fn, arg) => poll(runIn, fn, arg),
    run: runIn,
    type: (css, text) => s.type(css, `${text}\uE007`),
    click: (css) => s.click(css),
    // The X pointer: press on the task, move past GTK's drag threshold in
    // steps, release over the lane.
    async drag(from, to) {
      const at = await runIn((sel) => sel.map((q) => {
        const r = document.querySelector(q).getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + Math.min(r.height / 2, 40))];
      }), [from, to]);
      const [[x0, y0], [x1, y1]] = at;
      xdo("mousemove", "--window", xwin, x0, y0);
      await sleep(150);
      xdo("mousedown", 1);
      for (let i = 1; i <= 12; i++) {
        xdo("mousemove", "--window", xwin, Math.round(x0 + ((x1 - x0) * i) / 12), Math.round(y0 + ((y1 - y0) * i) / 12));
        await sleep(60);
      }
      await sleep(200);
      xdo("mouseup", 1);
      await sleep(300);
    },
  };
  await tasksScenario(driver, result.check);
} catch (e) {
  result.fail(`run: ${e.stack ?? e}`);
} finally {
  await s?.close();
  rmSync(home, { recursive: true, force: true });
}
process.exit(result.failures ? 1 : 0);

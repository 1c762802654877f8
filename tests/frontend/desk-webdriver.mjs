// The Desk and the Trash in the real window: the automation copy under
// WebKitWebDriver (xvfb-run), on the local generation a driven page may ask
// for; the scenario of desk-scenario.mjs, its folder drop through the X
// server's own pointer (xdotool), so the window's GTK drag handling, with
// the manifest's drop target off, is what carries it.
// Usage: node desk-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { checker } from "./support/driver.mjs";
import { pointerDrag, screenCenter } from "./support/xdrag.mjs";
import { startSession } from "./wd.mjs";
import { LOCAL_GENERATION_KEY } from "./desk-seed.mjs";
import { deskScenario } from "./desk-scenario.mjs";
import { pageCall, poll } from "./tasks-scenario.mjs";

const [driverBin, app] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), "fg-desk-wd-"));
const run = join(home, "run");
mkdirSync(run, { mode: 0o700 });
const env = {
  ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
  XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: run,
};
const result = checker();

let s;
try {
  s = await startSession(driverBin, app, env);
  await s.go("fgapp://localhost/");
  await s.until(`return document.readyState === "complete" ? true : null;`, "the first page");
  // Signed out, the app shows sign-in: the views open over the local
  // generation a driven page may ask for.
  await s.exec(`localStorage.setItem(arguments[0], "1"); return true;`, [LOCAL_GENERATION_KEY]);
  const runIn = (fn, arg) => s.run(pageCall(fn, arg));
  const opened = () => poll(runIn, () => document.readyState === "complete" && !!window.__fgTest()?.services?.files);
  const driver = {
    async go(path) { await s.go(`fgapp://localhost${path}`); await opened(); },
    async reload() { await s.wd("POST", `/session/${s.id}/refresh`, {}); await opened(); },
    wait: (fn, arg) => poll(runIn, fn, arg),
    run: runIn,
    type: (css, text, options) => s.type(css, `${text}\uE007`, options),
    async fill(css, text) {
      await s.type(css, text, { clear: true });
    },
    // The option is chosen as a change of the control's value.
    select: (css, value) => runIn(([c, v]) => {
      const el = document.querySelector(c);
      el.value = v;
      el.dispatchEvent(new Event("change", { bubbles: true }));
      return true;
    }, [css, value]),
    click: (css) => s.click(css),
    // The X pointer, so the window's GTK drag handling carries it.
    async drag(from, to) {
      await pointerDrag(await screenCenter(s, s, from), await screenCenter(s, s, to));
    },
  };
  await deskScenario(driver, result.check);
} catch (e) {
  result.fail(`run: ${e.stack ?? e}`);
} finally {
  await s?.close();
  rmSync(home, { recursive: true, force: true });
}
process.exit(result.failures ? 1 : 0);

// The Desk and the Trash in the real window: the automation copy under
// WebKitWebDriver (xvfb-run), on the local generation a driven page may ask
// for; the scenario of desk-scenario.mjs, its folder drop through the X
// server's own pointer (xdotool), so the window's GTK drag handling, with
// the manifest's drop target off, is what carries it. The generation lives
// in the window's own encrypted databases, their key in a real keyring on a
// private session bus.
// Usage: node desk-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { checker } from "./support/driver.mjs";
import { startKeyring } from "./support/keyring.mjs";
import { pointerDrag, screenCenter } from "./support/xdrag.mjs";
import { startSession } from "./wd.mjs";
import { LOCAL_GENERATION_KEY } from "./desk-seed.mjs";
import { deskScenario } from "./desk-scenario.mjs";
import { pageCall, poll } from "./tasks-scenario.mjs";

const [driverBin, app] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), "fg-desk-wd-"));
const run = join(home, "run");
mkdirSync(run, { mode: 0o700 });
const result = checker();

let s, keyring;
try {
  keyring = await startKeyring(join(home, "keyring"));
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: run, DBUS_SESSION_BUS_ADDRESS: keyring.address,
  };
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
    // Replacing a field's text selects it first: the driver's own clearing
    // takes the focus away, which ends an edit in place.
    async type(css, text, { clear = false } = {}) {
      if (clear) await runIn((c) => { const el = document.querySelector(c); el.focus(); el.select(); return true; }, css);
      await s.type(css, `${text}\uE007`);
    },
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
  const shown = await s?.exec("return location.href + '\\n' + document.body.innerText.slice(0, 1500);").catch(() => "");
  result.fail(`run: ${e.stack ?? e}\n--- page:\n${shown}`);
} finally {
  await s?.close();
  await keyring?.stop();
  rmSync(home, { recursive: true, force: true });
}
process.exit(result.failures ? 1 : 0);

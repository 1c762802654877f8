// The Desk and the Trash in the real window: the automation copy under
// WebKitWebDriver (xvfb-run), on the local generation a driven page may ask
// for; the scenario of desk-scenario.mjs, its folder drop through the X
// server's own pointer (xdotool), so the window's GTK drag handling, with
// the manifest's drop target off, is what carries it. The generation lives
// in the window's own encrypted databases, their key in a real keyring on a
// private session bus.
// Usage: node desk-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { appHome, checker } from "./support/driver.mjs";
import { pointerDrag } from "./support/xdrag.mjs";
import { startSession } from "./wd.mjs";
import { deskScenario } from "./desk-scenario.mjs";
import { pageCall, poll } from "./tasks-scenario.mjs";

const [driverBin, app] = process.argv.slice(2);
const result = checker();

const place = await appHome("fg-desk-wd-");

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.useLocalGeneration();
  const runIn = (fn, arg) => s.run(pageCall(fn, arg));
  // The window opens its encrypted databases and the engines on each load,
  // which takes far longer on a busy machine than in Chromium.
  const opened = () => poll(runIn, () => document.readyState === "complete" && !!window.__fgTest()?.services?.files, null, 90_000);
  const driver = {
    async go(path) { await s.go(`fgapp://localhost${path}`); await opened(); },
    async reload() { await s.wd("POST", `/session/${s.id}/refresh`, {}); await opened(); },
    wait: (fn, arg) => poll(runIn, fn, arg, 60_000),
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
    drag: (from, to) => pointerDrag(s, s, from, to),
  };
  await deskScenario(driver, result.check);
} catch (e) {
  const shown = await s?.exec("return location.href + '\\n' + document.body.innerText.slice(0, 1500);").catch(() => "");
  result.fail(`run: ${e.stack ?? e}\n--- page:\n${shown}`);
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);

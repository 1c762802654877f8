// Tasks in the real window: the automation copy under WebKitWebDriver
// (xvfb-run), on the local generation a driven page may ask for. The same
// scenario as in Chromium (tasks-scenario.mjs); its drag goes through the X
// server's own pointer (xdotool), so the window's GTK drag handling, with
// the manifest's drop target off, is what carries it.
// Usage: node tasks-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { appHome, checker } from "./support/driver.mjs";
import { pointerDrag, pointerPress, screenCenter } from "./support/xdrag.mjs";
import { startSession } from "./wd.mjs";
import { pageCall, poll, tasksScenario } from "./tasks-scenario.mjs";

const [driverBin, app] = process.argv.slice(2);
// The local generation keeps its databases under a private keyring.
const appDir = await appHome("fg-tasks-wd-");
const { env } = appDir;
const result = checker();

let s;
try {
  s = await startSession(driverBin, app, env);
  await s.useLocalGeneration();
  const runIn = (fn, arg) => s.run(pageCall(fn, arg));
  // The window opens its encrypted databases and the engines on each load,
  // which takes far longer on a busy machine than in Chromium.
  const opened = () => poll(runIn, () => document.readyState === "complete" && !!window.__fgTest()?.services?.tasks, null, 90_000);
  const driver = {
    async go(path) {
      await s.go(`fgapp://localhost${path}`);
      await opened();
    },
    async reload() {
      await s.wd("POST", `/session/${s.id}/refresh`, {});
      await opened();
    },
    wait: (fn, arg) => poll(runIn, fn, arg, 60_000),
    run: runIn,
    type: (css, text) => s.type(css, `${text}\uE007`),
    click: (css) => s.click(css),
    press: async (css, held) => pointerPress(await screenCenter(s, s, css), held),
    // The X pointer, so the window's GTK drag handling carries it.
    drag: (from, to) => pointerDrag(s, s, from, to),
  };
  await tasksScenario(driver, result.check);
} catch (e) {
  result.fail(`run: ${e.stack ?? e}`);
} finally {
  await s?.close();
  await appDir.close();
}
process.exit(result.failures ? 1 : 0);

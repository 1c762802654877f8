// Tasks in the real window: the automation copy under WebKitWebDriver
// (xvfb-run), on the local generation a driven page may ask for. The same
// scenario as in Chromium (tasks-scenario.mjs); its drag goes through the X
// server's own pointer (xdotool), so the window's GTK drag handling, with
// the manifest's drop target off, is what carries it.
// Usage: node tasks-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { appHome, checker } from "./support/driver.mjs";
import { pointerDrag, screenCenter } from "./support/xdrag.mjs";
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
  await s.go("fgapp://localhost/");
  await s.until(`return document.readyState === "complete" ? true : null;`, "the first page");
  // Signed out, the app shows sign-in: the views open over the local
  // generation a driven page may ask for.
  await s.exec(`localStorage.setItem("fg:automation:local-generation", "1"); return true;`);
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
    // The X pointer, so the window's GTK drag handling carries it.
    async drag(from, to) {
      await pointerDrag(await screenCenter(s, s, from), await screenCenter(s, s, to));
    },
  };
  await tasksScenario(driver, result.check);
} catch (e) {
  result.fail(`run: ${e.stack ?? e}`);
} finally {
  await s?.close();
  await appDir.close();
}
process.exit(result.failures ? 1 : 0);

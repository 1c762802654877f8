// The Desk and the Trash end to end in Debian's Chromium, on the local test
// generation, under the application's own content security policy: the
// scenario of desk-scenario.mjs, its drag with the browser's HTML5 drag
// and drop.
// Usage: node desk.mjs <dist> <web-dir> <repo>
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist, useLocalGeneration } from "./chromium.mjs";
import { deskScenario } from "./desk-scenario.mjs";
import { pageCall, poll } from "./tasks-scenario.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
const result = checks();
const problems = [];
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`); });
  await useLocalGeneration(page, origin);
  await deskScenario(playwrightDriver(page, origin), result.check);
  result.check("no page errors and nothing refused by the policy", problems.length === 0, problems.join("\n"));
} catch (e) {
  const shown = await chromium.browser.pages()[0]?.evaluate(() => document.body.innerText.slice(0, 2000)).catch(() => "");
  result.check("run", false, `${e.stack ?? e}\n${problems.join("\n")}\n--- page:\n${shown}`);
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);

function playwrightDriver(page, base) {
  const run = (fn, arg) => page.evaluate(`(async () => { ${pageCall(fn, arg)} })()`);
  const opened = () => page.waitForSelector("[data-local-generation=open]");
  return {
    async go(path) { await page.goto(base + path); await opened(); },
    async reload() { await page.reload(); await opened(); },
    wait: (fn, arg) => poll(run, fn, arg),
    run,
    async type(selector, text, { clear = false } = {}) {
      if (clear) await page.fill(selector, "");
      await page.click(selector);
      await page.keyboard.type(text);
      await page.keyboard.press("Enter");
    },
    fill: (selector, text) => page.fill(selector, text),
    select: (selector, value) => page.selectOption(selector, value),
    click: (selector) => page.click(selector),
    // Playwright's drag sends the real HTML5 drag events.
    drag: (from, to) => page.dragAndDrop(from, to),
  };
}

// Tasks end to end in Debian's Chromium on the test build's local
// generation, under the application's own content security policy: a task
// typed into the Inbox with a tag, kept over a reload; dragged (HTML5 drag
// and drop) onto Upcoming and due tomorrow; a monthly task due 31 January
// completed and next due 31 March; COUNT=1 ending its series; subtasks
// completed with their parent after the question; the linked note's line
// ticked; a list made, filled and deleted with its tasks kept; the commits
// panel signed out.
// Usage: node tasks.mjs <dist> <web-dir> <repo>
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist, useLocalGeneration } from "./chromium.mjs";
import { pageCall, poll, tasksScenario } from "./tasks-scenario.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
const result = checks();
const problems = [];
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => { if (process.env.FG_TEST_VERBOSE) console.log(`console: ${m.text()}`); if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`); });
  // Signed out, the app shows sign-in: the views open over the local test
  // generation a driven page may ask for.
  await useLocalGeneration(page, origin);
  await tasksScenario(playwrightDriver(page, origin), result.check);
  result.check("no page errors and nothing refused by the policy", problems.length === 0, problems.join("\n"));
} catch (e) {
  const shown = await chromium.browser.pages()[0]?.evaluate(() => location.href + "\n" + document.body.innerText.slice(0, 2000)).catch(() => "");
  result.check("run", false, `${e.stack ?? e}\n${problems.join("\n")}\n--- page:\n${shown}`);
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);

// The few things the scenario asks of a browser, over playwright.
function playwrightDriver(page, base) {
  const run = (fn, arg) => page.evaluate(`(async () => { ${pageCall(fn, arg)} })()`);
  return {
    async go(path) {
      // The first open of the local generation may still move the address
      // to the start page; the scenario's address is asked for again then.
      const want = new URL(path, base).pathname;
      for (let i = 0; i < 3; i++) {
        try {
          await page.goto(base + path);
        } catch (e) {
          // A navigation of the page's own (to the start page) cut in.
          if (!/ERR_ABORTED/.test(String(e))) throw e;
          continue;
        }
        await page.waitForSelector("[data-local-generation=open]");
        await page.waitForTimeout(300);
        if (new URL(page.url()).pathname === want) return;
      }
      throw new Error(`the page stays at ${page.url()} instead of ${path}`);
    },
    async reload() {
      await page.reload();
      await page.waitForSelector("[data-local-generation=open]");
    },
    wait: (fn, arg) => poll(run, fn, arg),
    run,
    async type(selector, text) {
      await page.click(selector);
      await page.keyboard.type(text);
      await page.keyboard.press("Enter");
    },
    click: (selector) => page.click(selector),
    // The pointer held down on the element while `held` runs.
    async press(selector, held) {
      const box = await page.locator(selector).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      try { await held(); } finally { await page.mouse.up(); }
    },
    // Playwright's drag sends the real HTML5 drag events.
    drag: (from, to) => page.dragAndDrop(from, to),
  };
}

// Today end to end in Debian's Chromium, on the test build's local
// generation, under the application's own content security policy: a day
// that does not exist shows today, "/today" opens the start page, the
// day's page made from Stoic Journal is headed with the long date, typed
// text survives a reload, and another day keeps its own page.
// Usage: node today.mjs <dist> <web-dir> <repo>
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist } from "./chromium.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
const browser = chromium.browser;
const result = checks();
const check = result.check;
const problems = [];

const pad = (n) => String(n).padStart(2, "0");
const now = new Date();
const todayKey = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
const longOf = (d) => d.toLocaleDateString("en-US", { weekday: "long", month: "long", day: "numeric", year: "numeric" });
const editorText = (page) => page.evaluate(() =>
  [...document.querySelectorAll(".today-editor .cm-content .cm-line")].map((l) => (l.querySelector(".cm-placeholder") ? "" : l.textContent)).join("\n"));
const runtime = "(window.__fgEngines && window.__fgEngines.localGeneration) || window.__fgLocalGeneration";

async function openDay(page, query) {
  await page.goto(`${origin}/home${query}`);
  await page.waitForSelector(".today-screen");
  await page.waitForSelector(".today-journal:not([data-journal-state=loading])");
}

try {
  const page = browser.pages()[0] ?? (await browser.newPage());
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`); });

  await openDay(page, "?date=2025-02-30");
  check("a day that does not exist shows today", (await page.getAttribute(".today-screen", "data-day")) === todayKey,
    await page.getAttribute(".today-screen", "data-day"));
  check("the header shows today's long date", (await page.textContent(".today-date")) === longOf(now), await page.textContent(".today-date"));
  check("the greeting fits the hour", /^Good (morning|afternoon|evening)/.test(await page.textContent(".today-header h1")));

  await page.goto(`${origin}/today`);
  await page.waitForFunction(() => location.pathname !== "/today");
  check("/today opens the start page", new URL(page.url()).pathname !== "/today", page.url());

  await openDay(page, "");
  check("without a page, Start your day offers the templates", (await page.$$(".today-templates button")).length >= 17);
  await page.click('[data-template="builtin-stoic-journal"]');
  await page.waitForSelector(".today-journal[data-journal-state=ready] .cm-line");
  const first = (await editorText(page)).split("\n")[0];
  check("Stoic Journal makes a page headed with the long date", first === `# ${longOf(now)}`, first);

  await page.click(".today-editor .cm-content");
  await page.keyboard.press("Control+End");
  await page.keyboard.type("\nTyped on Today.");
  await page.waitForSelector('[data-save-state="saved"]', { timeout: 5000 });
  await page.waitForTimeout(100);
  await page.reload();
  await page.waitForSelector(".today-journal[data-journal-state=ready] .cm-line");
  const kept = await editorText(page);
  check("typed text survives a reload", kept.split("\n")[0] === `# ${longOf(now)}` && kept.endsWith("Typed on Today."), JSON.stringify(kept.slice(-80)));
  const stored = await page.evaluate(`(${runtime}).services.files.getDaily("human", "${todayKey}")`);
  check("the page is the day's File with its fixed identifier", stored && stored.id === `daily-human-${todayKey}` && stored.dailyDate === todayKey,
    JSON.stringify(stored && { id: stored.id, dailyDate: stored.dailyDate }));

  await openDay(page, "?date=2025-03-03");
  check("another day has no page yet", (await page.getAttribute(".today-journal", "data-journal-state")) === "missing");
  check("it says so with its date", (await page.textContent(".today-start")).includes("No journal entry for Monday, March 3, 2025."));
  await page.click('[data-template="blank"]');
  await page.waitForSelector(".today-journal[data-journal-state=ready]");
  await page.click(".today-editor .cm-content");
  await page.keyboard.type("March the third");
  await page.waitForSelector('[data-save-state="saved"]', { timeout: 5000 });
  await page.reload();
  await page.waitForSelector(".today-journal[data-journal-state=ready] .cm-line");
  check("that day keeps its own page", (await editorText(page)) === "March the third", await editorText(page));
  await openDay(page, "");
  await page.waitForSelector(".today-journal[data-journal-state=ready] .cm-line");
  check("today's page is unchanged", (await editorText(page)).endsWith("Typed on Today."));

  check("no page errors and nothing refused by the policy", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("run", false, `${e.stack ?? e}\n${problems.join("\n")}`);
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);

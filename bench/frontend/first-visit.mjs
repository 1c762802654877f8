// The workspace's first screens after admission, in Debian's Chromium
// against the service double: from "Open my workspace" to the Desk's
// heading, then the first visit of each other main page (a click on its
// sidebar entry to its heading). Each screen's code is fetched on its first
// visit, so these are the times a split start could make slower. With a
// second dist the builds take turns, a fresh profile and service each round.
// Usage: node first-visit.mjs <web-dir> <dist> [other-dist] [rounds]
import { spawnSync } from "node:child_process";
import { launchChromium } from "../../tests/frontend/chromium.mjs";
import { signInWithCode } from "../../tests/frontend/admit.mjs";

const [webDir, dist, other, roundsArg] = process.argv.slice(2);
if (!webDir || !dist) { console.error("usage: first-visit.mjs <web-dir> <dist> [other-dist] [rounds]"); process.exit(2); }
const rounds = Number(roundsArg ?? 5);
const { startDouble } = await import(new URL("../../tests/service-double/spawn.mjs", import.meta.url));
// Each page's address and what its first screen shows: the heading, or for
// the Calendar (whose heading is the month) its view switch; Today's
// heading is a greeting of the hour, so any heading.
const PAGES = [["/tasks", "main h1", "Tasks"], ["/calendar", "main button[data-view=month]", "Month"], ["/home", "main h1", null]];
// A screen not shown within this fails the run loudly.
const DEADLINE_MS = 30_000;
const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];

// Milliseconds from `act` to the frame after `selector` reads `text` (any
// text, when null).
async function timed(page, act, selector, text) {
  const t0 = await page.evaluate(() => performance.now());
  await act();
  await page.waitForFunction(([sel, t]) => (t === null ? !!document.querySelector(sel)?.textContent : document.querySelector(sel)?.textContent === t), [selector, text], { polling: "raf", timeout: DEADLINE_MS })
    .catch(async () => { throw new Error(`"${text ?? selector}" not shown within ${DEADLINE_MS} ms; the page shows: ${(await page.textContent("body")).slice(0, 300)}`); });
  return (await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))))) - t0;
}

async function round(distDir, n) {
  const web = await startDouble(["--serve", distDir]);
  const api = await startDouble(["--strict", "--control", "--origin", web.url]);
  const chromium = await launchChromium(webDir);
  try {
    const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
    await page.goto(web.url + "/");
    await signInWithCode(page, api, `visit${n}@example.test`);
    await page.waitForSelector("[data-admission=vault-setup] input[name=passphrase]", { timeout: DEADLINE_MS });
    await page.fill("input[name=passphrase]", "a passphrase for the bench");
    await page.fill("input[name=passphrase-again]", "a passphrase for the bench");
    await page.click("button:has-text('Set up the vault')");
    await page.waitForSelector("[data-recovery-words]", { timeout: DEADLINE_MS });
    await page.check("input[name=kept]");
    const out = { desk: await timed(page, () => page.click("button:has-text('Open my workspace')"), "main h1", "Desk") };
    for (const [href, selector, text] of PAGES) out[href.slice(1)] = await timed(page, () => page.click(`nav.sidebar a[href="${href}"]`), selector, text);
    return out;
  } finally {
    await chromium.close().catch(() => undefined);
    await api.stop();
    await web.stop();
  }
}

const builds = other ? [dist, other] : [dist];
const seen = builds.map(() => ({}));
for (let r = 0; r < rounds; r++) {
  const order = r % 2 === 0 ? builds.map((_, i) => i) : builds.map((_, i) => i).reverse();
  for (const i of order) {
    const t = await round(builds[i], r * builds.length + i);
    for (const [k, v] of Object.entries(t)) (seen[i][k] ??= []).push(v);
    console.log(`round ${r + 1} ${i === 0 ? "this" : "other"}: ` + Object.entries(t).map(([k, v]) => `${k} ${v.toFixed(0)} ms`).join(", "));
  }
}
console.log("load:", spawnSync("uptime", { encoding: "utf8" }).stdout.trim());
builds.forEach((b, i) => console.log(`${i === 0 ? "this" : "other"} (${b}): ` + Object.entries(seen[i]).map(([k, v]) => `${k} median ${median(v).toFixed(0)} ms (${Math.min(...v).toFixed(0)}-${Math.max(...v).toFixed(0)})`).join(", ")));

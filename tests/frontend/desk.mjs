// The Desk and the Trash end to end in Debian's Chromium, on the local test
// generation, under the application's own content security policy: a
// hidden folder's sub-folder kept out of All Files but listed when opened,
// 51 matching files in pages of 50 and 1, "A → Z" with the pinned file
// first, rename, pin and a new folder kept over a reload, a File dragged
// onto a folder, and a File trashed and restored unchanged.
// Usage: node desk.mjs <dist> <web-dir> <repo>
import { createServer } from "node:http";
import { readFileSync, existsSync, statSync } from "node:fs";
import { join, extname, normalize } from "node:path";
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, listen } from "./chromium.mjs";
import { seedDesk, deskRuntime, LOCAL_GENERATION_KEY } from "./desk-seed.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const POLICY = applicationPolicy(repo);
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".wasm": "application/wasm" };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  let file = join(dist, path);
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, "index.html");
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "content-security-policy": POLICY });
  res.end(readFileSync(file));
});
const origin = await listen(server);
const chromium = await launchChromium(webDir);
const browser = chromium.browser;
const result = checks();
const check = result.check;
const problems = [];

const rows = (page) => page.$$eval(".desk-list .desk-file", (els) => els.map((e) => e.querySelector(".desk-title")?.textContent ?? ""));
const stored = (page, id) => page.evaluate(([fn, i]) => new Function(`return (${fn})()`)().services.files.getCatalog(i), [deskRuntime.toString(), id]);
// The page may reload itself a few times at first (chunk reloads); wait
// until it has stayed put for a second.
async function settle(page) {
  let last = Date.now();
  const seen = () => { last = Date.now(); };
  page.on("framenavigated", seen);
  while (Date.now() - last < 1000) await page.waitForTimeout(200);
  page.off("framenavigated", seen);
}
async function openDesk(page, query = "") {
  await page.goto(`${origin}/desk${query}`);
  await page.waitForSelector(".desk-list, .desk-empty");
}

try {
  const page = browser.pages()[0] ?? (await browser.newPage());
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`); });
  await page.goto(origin + "/");
  await page.evaluate((k) => localStorage.setItem(k, "1"), LOCAL_GENERATION_KEY);
  await page.goto(`${origin}/trash`);
  await settle(page);
  await page.goto(`${origin}/trash`);
  await page.waitForSelector(".trash");
  const ids = await seedDesk(page);

  await openDesk(page);
  // Every seeded file but the buried one.
  check("All Files lists 55 files", (await page.getAttribute(".desk-list", "data-total")) === "55", await page.getAttribute(".desk-list", "data-total"));
  await page.fill(".desk-search", "buried");
  await page.waitForSelector(".desk-empty");
  check("a file in a hidden folder's sub-folder is not in All Files", /No files match your search/.test(await page.textContent(".desk-empty")));
  check("the hidden folder is not in the folder panel", !(await page.$(`[data-folder="${ids.archive}"]`)));
  await openDesk(page, `?folder=${ids.old}`);
  await page.waitForSelector(`[data-folder-open="${ids.old}"]`);
  check("the sub-folder opened directly lists its file", (await rows(page)).join() === "Buried", JSON.stringify(await rows(page)));

  // Search after typing: 51 matches in pages of 50 and 1.
  await openDesk(page);
  await page.fill(".desk-search", "bulk");
  await page.waitForSelector('.desk-list[data-total="51"]');
  check("51 matches show 50 on the first page", (await rows(page)).length === 50 && /Page 1 of 2/.test(await page.textContent(".desk-pager")));
  await page.click(".desk-pager button:has-text('Next')");
  await page.waitForSelector('[data-page="2"]');
  check("and 1 on the second", (await rows(page)).length === 1, JSON.stringify(await rows(page)));
  await page.fill(".desk-search", "");
  await page.waitForFunction(() => !document.querySelector('.desk-list[data-total="51"]'));

  // A → Z with a pinned file first.
  await page.selectOption(".desk-sort", "a-z");
  await page.waitForFunction(() => document.querySelector(".desk-list .desk-file")?.getAttribute("data-pinned") === "true");
  const sorted = await rows(page);
  check("A → Z puts the pinned Zulu first, then Alpha", sorted[0].endsWith("Zulu") && sorted[1] === "Alpha", JSON.stringify(sorted.slice(0, 3)));

  // Rename locks the title; pin; both kept after a reload.
  await page.fill(".desk-search", "end");
  await page.waitForSelector('.desk-list[data-total="1"]');
  await page.click(`[data-file="${ids.loose}"] [data-action=rename]`);
  await page.fill(`[data-file="${ids.loose}"] .desk-inline-edit`, "Tied end");
  await page.press(`[data-file="${ids.loose}"] .desk-inline-edit`, "Enter");
  await page.waitForSelector(`[data-file="${ids.loose}"] .desk-title:has-text("Tied end")`);
  await page.click(`[data-file="${ids.loose}"] [data-action=pin]`);
  await page.waitForSelector(`[data-file="${ids.loose}"][data-pinned="true"]`);
  await openDesk(page);
  const renamed = await stored(page, ids.loose);
  check("the new title is kept and locked", renamed.title === "Tied end" && renamed.titleLocked === true, JSON.stringify(renamed));
  check("the pin is kept", (await page.getAttribute(`[data-file="${ids.loose}"]`, "data-pinned")) === "true");

  // A new folder, named in place.
  await page.click("[data-new-folder]");
  await page.fill(".desk-folder-panel .desk-inline-edit", "Projects");
  await page.press(".desk-folder-panel .desk-inline-edit", "Enter");
  await page.waitForSelector('.desk-tree .desk-folder-name:has-text("Projects")');
  await openDesk(page);
  check("the new folder is kept", !!(await page.$('.desk-tree .desk-folder-name:has-text("Projects")')));

  // Dragging a File onto a folder moves it there.
  const target = `[data-folder="${ids.work}"] .desk-folder`;
  await page.dragAndDrop(`[data-file="${ids.alpha}"]`, target);
  await page.waitForFunction(([fn, id, folder]) => new Function(`return (${fn})()`)().services.files.getCatalog(id).then((f) => f.folderId === folder),
    [deskRuntime.toString(), ids.alpha, ids.work], { timeout: 5000 }).catch(() => undefined);
  check("the dropped file is in the folder", (await stored(page, ids.alpha)).folderId === ids.work);
  await openDesk(page, `?folder=${ids.work}`);
  check("and listed there after a reload", (await rows(page)).includes("Alpha"), JSON.stringify(await rows(page)));

  // Trash and restore: the file comes back as it was.
  await openDesk(page);
  const before = await stored(page, ids.zulu);
  await page.click(`[data-file="${ids.zulu}"] [data-action=trash]`);
  await page.click('[data-confirm-answer="ok"]');
  await page.waitForSelector(`[data-file="${ids.zulu}"]`, { state: "detached" });
  await page.goto(`${origin}/trash`);
  await page.waitForSelector(`[data-trash-item="${ids.zulu}"]`);
  check("the trashed file is in the Trash", /Zulu/.test(await page.textContent(`[data-trash-item="${ids.zulu}"]`)));
  await page.reload();
  await page.click(`[data-trash-item="${ids.zulu}"] [data-action=restore]`);
  await page.waitForSelector(`[data-trash-item="${ids.zulu}"]`, { state: "detached" });
  await openDesk(page);
  const after = await stored(page, ids.zulu);
  const same = (r) => JSON.stringify({ ...r, updatedAt: null });
  check("restored unchanged but for its update time", same(after) === same(before), `${same(before)}\n${same(after)}`);
  check("and listed again", !!(await page.$(`[data-file="${ids.zulu}"][data-pinned="true"]`)));

  // Deleting for good from the Trash.
  await page.click(`[data-file="${ids.bravo}"] [data-action=trash]`);
  await page.click('[data-confirm-answer="ok"]');
  await page.goto(`${origin}/trash`);
  await page.click(`[data-trash-item="${ids.bravo}"] [data-action=delete]`);
  check("deleting asks first", /Permanently delete this file\?/.test(await page.textContent("[data-confirm]")));
  await page.click('[data-confirm-answer="ok"]');
  await page.waitForSelector(`[data-trash-item="${ids.bravo}"]`, { state: "detached" });
  await page.reload();
  await page.waitForSelector(".trash-list, [data-empty]");
  check("a permanently deleted file stays gone", !(await page.$(`[data-trash-item="${ids.bravo}"]`)));

  // An archived event is in the Trash and comes back through the calendar's
  // own service.
  const eventId = await page.evaluate(([fn]) => {
    const s = new Function(`return (${fn})()`)().services;
    return s.planning.events.create({ title: "", startTime: "2026-12-20T10:00:00.000Z", endTime: "2026-12-20T11:00:00.000Z", profileId: "human" })
      .then((e) => s.planning.events.archive(e.id)).then((e) => e.id);
  }, [deskRuntime.toString()]);
  await page.goto(`${origin}/trash`);
  await page.waitForSelector(`[data-trash-item="${eventId}"]`);
  check("an archived event without a title is listed as Untitled event",
    /Untitled event/.test(await page.textContent(`[data-trash-item="${eventId}"]`)));
  await page.click(`[data-trash-item="${eventId}"] [data-action=restore]`);
  await page.waitForSelector(`[data-trash-item="${eventId}"]`, { state: "detached" });
  const event = await page.evaluate(([fn, id]) => new Function(`return (${fn})()`)().services.planning.events.get(id), [deskRuntime.toString(), eventId]);
  check("restoring it unarchives the event", event && event.archived === false, JSON.stringify(event));

  check("no page errors and nothing refused by the policy", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("run", false, `${e.stack ?? e}\n${problems.join("\n")}`);
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);

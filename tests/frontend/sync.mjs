// Workspace sync end to end in Debian's Chromium against the service double
// (strict mode): two profiles of one account; a task written in profile A
// appears in profile B within one catch-up tick, an event and a link that a
// freshly loaded Calendar in A writes in one transaction as soon as its
// collections are usable (before the runtime's own start has synced) reach
// B, a task written in B while
// the service cannot be reached is kept over a reload and reaches A once it
// can; the Tasks route shows "Preparing this part of your workspace…" until
// its collections are usable, and says why in a sentence when they cannot
// sync, with a retry that works once the service answers; the sync status
// line and panel, which say so when a change waits because the service
// refused its body, with an action that sends it; a page opened while the
// service cannot be reached serves the notes from its copy, and a note
// written then goes up once when the page is back online; and a device
// the service no longer knows shows the health panel's text and its action;
// failures a retry cannot end offer a reload or a sign-out that work.
// Usage: node sync.mjs <dist> <web-dir>
import { checks, launchChromium } from "./chromium.mjs";

const [dist, webDir] = process.argv.slice(2);
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { finalChecks, setUpVault, signInWithCode, unlockIfAsked, unlockVault, visit } = await import(new URL("./admit.mjs", import.meta.url));

const web = await startDouble(["--serve", dist]);
const api = await startDouble(["--strict", "--control", "--origin", web.url]);
const EMAIL = "sync@example.test";
const result = checks();
const check = result.check;
const errors = [];
const opened = [];

async function profile() {
  const chromium = await launchChromium(webDir);
  opened.push(chromium);
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => errors.push(String(e)));
  return page;
}

// The open generation's store, as the page's own runtime holds it.
const put = (page, collection, record) => page.evaluate(([c, r]) => window.__fgEngines.workspace.storage.put(c, r), [collection, record]);
const get = (page, collection, id) => page.evaluate(([c, i]) => window.__fgEngines.workspace.storage.get(c, i), [collection, id]);
const waitFor = async (page, collection, id, title, ms) => {
  const until = Date.now() + ms;
  for (;;) {
    const found = await get(page, collection, id).catch(() => null);
    if (found?.title === title) return Date.now();
    if (Date.now() > until) return null;
    await page.waitForTimeout(200);
  }
};
// A profile's notes synced, then one note's text (null when it has none).
const syncedNote = (page, id) => page.evaluate(async (id) => {
  const w = window.__fgEngines.workspace;
  await w.sync.requestSync({ collections: ["files"], retryBlocked: false });
  return (await w.services.files.open(id))?.file.content ?? null;
}, id);
const ready = (page) => page.waitForFunction(() => {
  const s = window.__fgEngines?.workspace?.sync?.status?.();
  return s && s.initial && s.initial.state === "ready";
}, null, { timeout: 90_000 }).catch(async (e) => {
  const s = await page.evaluate(() => JSON.stringify(window.__fgEngines?.workspace?.sync?.status?.() ?? Object.keys(window.__fgEngines ?? {})));
  await page.screenshot({ path: "/tmp/sr-sync-fail.png" });
  console.log(await page.evaluate(() => document.body.innerText.slice(0, 600)));
  throw new Error(`the workspace did not become ready: ${s}`, { cause: e });
});

// Runs in the page on every load of profile A; acts once, on the load after
// the suite left its order: as soon as the Calendar's collections are
// usable, an event and a link in one transaction of the store.
function writeOnStart() {
  const order = sessionStorage.getItem("fg-write-on-start");
  if (!order) return;
  sessionStorage.removeItem("fg-write-on-start");
  const at = new Date().toISOString();
  const title = "Written at start";
  const poll = () => {
    const w = window.__fgEngines?.workspace;
    if (!w?.sync || !w.sync.isUsable("events") || !w.sync.isUsable("schedulingLinks")) { setTimeout(poll, 2); return; }
    const initial = w.sync.status().initial.state;
    void w.storage.tx(async (ops) => {
      await ops.put("events", { id: `event-${order}`, title, startTime: "2030-01-07T10:00:00.000Z", endTime: "2030-01-07T10:30:00.000Z", allDay: false,
        color: null, archived: false, location: null, description: null, tagIds: [], recurrence: null, excludeDates: [], timezone: null, reminder: null,
        meetingUrl: null, meetingRoomId: null, sourceId: null, remoteEventId: null, createdAt: at, updatedAt: at, profileId: "default" });
      await ops.put("schedulingLinks", { id: `link-${order}`, name: title, durationMinutes: 30, timezone: "UTC", weekdayHours: [[], [], [], [], [], [], []],
        spacingMinutes: 30, bufferBeforeMinutes: 0, bufferAfterMinutes: 0, noticeMinutes: 0, horizonDays: 14, perDayLimit: null, blockBusy: true, videoRoom: false,
        slug: `slug-${order}`, secret: "unpublished", ownerPublicKey: "unpublished", revokedAt: null, publishedVersion: 0, publishedAt: null, coveredUntil: null,
        claimsSeen: [`claim-${order}`], createdAt: at, updatedAt: at });
    }).then(() => { window.__fgWroteOnStart = { initial }; }, (e) => { window.__fgWroteOnStart = { failed: String(e) }; });
  };
  poll();
}

// The service refuses a fresh page's replica with the code: the Tasks gate
// says so in its sentence and offers the one action; the fault is lifted
// before the action is taken.
async function failedGate(page, code, name, sentence, action) {
  await api.control("POST", "faults", { method: "POST", path: "/api/v2/sync/replica", times: 1000, status: 409, code });
  await visit(page, web.url + "/tasks");
  const text = await page.waitForSelector("[data-gate=failed]", { timeout: 30_000 }).then((el) => el.innerText(), () => null);
  check(name, text?.includes(sentence) === true && (await page.textContent("[data-gate=failed] button"))?.trim() === action, String(text));
  await api.control("DELETE", "faults");
}

try {
  const a = await profile();
  await a.goto(web.url + "/");
  await signInWithCode(a, api, EMAIL);
  await setUpVault(a);
  await ready(a);

  const b = await profile();
  await b.goto(web.url + "/");
  await signInWithCode(b, api, EMAIL);
  await unlockVault(b);
  await ready(b);
  check("the sync status line says the workspace is synced", (await b.textContent(".sync-status-line"))?.trim() === "Synced", await b.textContent(".sync-status-line"));
  // The profiles' first syncs: the collections' bootstrap and pull steps
  // travel together in workspace exchange requests, none on its own.
  const { requests } = await api.control("GET", "requests");
  const count = (prefix) => requests.filter((r) => r.path.startsWith(prefix)).length;
  const exchanges = count("/api/v2/sync/exchange");
  const single = count("/api/v2/sync/bootstrap/") + count("/api/v2/sync/pull");
  check("bootstrap and pull steps travel in workspace exchange requests", exchanges > 0 && single === 0, JSON.stringify({ exchanges, single }));

  // One tick: a visible page without a real-time channel checks within 15 s
  // plus at most 3 s of the end of its last tick, and a local commit goes
  // out after 1 s; the pull and the suite's reads come on top (20.6 s seen
  // on a loaded machine). A second tick would come 15 s later still, so
  // 25 s tells one tick from two.
  const wrote = Date.now();
  await put(a, "tasks", { id: "task-from-a", title: "Written in A" });
  const seen = await waitFor(b, "tasks", "task-from-a", "Written in A", 40_000);
  check("a task written in profile A appears in profile B within one tick", seen !== null && seen - wrote <= 25_000, String(seen && seen - wrote));

  // A page writes as soon as the collections its view asked for are
  // usable, which can be before the runtime's own start request has run (a
  // booking received by the Calendar on its first read): the event and the
  // link written together both reach the other profile.
  await a.addInitScript(writeOnStart);
  await a.evaluate(() => sessionStorage.setItem("fg-write-on-start", "start-write"));
  await visit(a, web.url + "/calendar");
  const started = await a.waitForFunction(() => window.__fgWroteOnStart, null, { timeout: 60_000 }).then((h) => h.jsonValue());
  const arrivedEvent = await waitFor(b, "events", "event-start-write", "Written at start", 45_000);
  const arrivedLink = await b.waitForFunction(() => window.__fgEngines.workspace.storage.get("schedulingLinks", "link-start-write"), null, { timeout: 5_000, polling: 200 })
    .then(() => true, () => null);
  check("an event and a link written in one transaction while the page starts both reach profile B", arrivedEvent !== null && arrivedLink !== null,
    JSON.stringify({ started, outboxOfA: await a.evaluate(async () => (await window.__fgEngines.workspace.storage.query("_syncOutbox")).map((e) => e.id)),
      modelsOfB: await b.evaluate(() => window.__fgEngines.workspace.sync.status().models.filter((m) => ["events", "schedulingLinks"].includes(m.collection))) }));
  console.log(`     (written while the start was ${started.initial})`);

  // B offline from the service: its edit stays in its store over a reload
  // and reaches A once the service answers again.
  await api.control("POST", "faults", { method: "POST", path: "/api/v2/sync/push", times: 50, status: 503, code: "unavailable" });
  await put(b, "tasks", { id: "task-from-b", title: "Written in B offline" });
  await b.waitForTimeout(1_500);
  await visit(b, web.url + "/");
  await ready(b);
  check("the offline edit is kept over a reload", (await get(b, "tasks", "task-from-b"))?.title === "Written in B offline");
  await api.control("DELETE", "faults");
  await b.evaluate(() => window.__fgEngines.workspace.sync.requestSync({ collections: ["tasks"], retryBlocked: false }));
  check("and is pushed later, reaching A", (await waitFor(a, "tasks", "task-from-b", "Written in B offline", 25_000)) !== null);

  // The Tasks route waits for its collections; a fresh page shows the gate
  // first when the service is slow to answer.
  // Every sync begins with the account check: slowed, it keeps the
  // collections waiting.
  await api.control("POST", "faults", { method: "GET", path: "/api/v1/account", times: 3, delayMs: 1_500 });
  await b.evaluate(() => window.history.pushState(null, "", "/tasks"));
  await visit(b, web.url + "/tasks");
  const gate = await b.waitForSelector("[data-gate=preparing]", { timeout: 10_000 }).then((el) => el.textContent(), () => null);
  check("a route whose collections are not usable yet shows the preparing text", gate?.trim() === "Preparing this part of your workspace…", String(gate));
  await b.waitForSelector("[data-gate]", { state: "detached", timeout: 30_000 }).catch(() => undefined);
  check("then the view", (await b.$("[data-gate]")) === null);
  await api.control("DELETE", "faults");

  // The service refuses a fresh page's sync: the gate says why in a
  // sentence, never a code in place of the view, and offers a retry, which
  // works once the service answers again; the start the status line calls
  // failed recovers with it.
  await api.control("POST", "faults", { method: "POST", path: "/api/v2/sync/replica", times: 1000, status: 503, code: "v2_sync_unavailable" });
  await visit(b, web.url + "/tasks");
  const failed = await b.waitForSelector("[data-gate=failed]", { timeout: 30_000 }).then((el) => el.innerText(), () => null);
  check("a gate whose sync failed says why in a sentence", failed?.includes("The sync service is not answering right now. Try again in a moment.") === true, String(failed));
  check("and offers a retry", (await b.textContent("[data-gate=failed] button"))?.trim() === "Try again");
  const blocked = await b.waitForFunction(() => document.querySelector(".sync-status-line")?.textContent === "Sync could not start", null, { timeout: 30_000 }).then(() => true, () => false);
  check("the status line says sync could not start", blocked, await b.textContent(".sync-status-line"));
  await api.control("DELETE", "faults");
  await b.click("[data-gate=failed] button");
  await b.waitForSelector("[data-gate]", { state: "detached", timeout: 30_000 }).catch(() => undefined);
  check("the retry shows the view", (await b.$("[data-gate]")) === null && (await b.textContent("main h1"))?.trim() === "Tasks", await b.textContent("main"));
  await ready(b);
  const line = await b.waitForFunction(() => document.querySelector(".sync-status-line")?.textContent === "Synced", null, { timeout: 30_000 }).then(() => true, () => false);
  check("and sync starts", line, await b.textContent(".sync-status-line"));
  await visit(b, web.url + "/tasks");
  await ready(b);
  check("a reload finds the workspace syncing", (await b.textContent(".sync-status-line"))?.trim() === "Synced" && (await b.$("[data-gate=failed]")) === null);

  // A failure a retry cannot end offers a reload instead, which works once
  // the service answers again.
  await failedGate(b, "v2_catalog_key_unavailable", "a key the service cannot give asks for a reload", "Reload to try again", "Reload");
  await Promise.all([b.waitForEvent("load", { timeout: 30_000 }), b.click("[data-gate=failed] button[data-action=reload]")]);
  await unlockIfAsked(b);
  await ready(b);
  await b.waitForSelector("[data-gate]", { state: "detached", timeout: 30_000 }).catch(() => undefined);
  check("the reload shows the view", (await b.$("[data-gate]")) === null && (await b.textContent("main h1"))?.trim() === "Tasks", await b.textContent("main"));

  // The status panel: the device's download policy with its labels.
  await b.click(".sync-status-line");
  await b.waitForSelector("#sync-status-panel");
  const options = await b.$$eval("#sync-status-panel select option", (os) => os.map((o) => o.textContent));
  check("the status panel offers the three download policies", JSON.stringify(options) === JSON.stringify(["When opened", "Recent and selected files", "All files on this device"]), JSON.stringify(options));
  await b.selectOption("#sync-status-panel select", "offline_replica");
  const policy = await b.evaluate(() => window.__fgEngines.workspace.sync.status().policy);
  check("choosing one stores the next revision", policy.strategy === "offline_replica" && policy.revision === 2, JSON.stringify(policy));
  const closedAfterPick = await b.waitForSelector("#sync-status-panel", { state: "detached", timeout: 5_000 }).then(() => true, () => false);
  check("the panel closes once the policy is stored, the focus back on its line",
    closedAfterPick && (await b.evaluate(() => document.activeElement?.classList.contains("sync-status-line"))));
  // Escape closes it with the focus anywhere, not only inside it.
  await b.click(".sync-status-line");
  await b.waitForSelector("#sync-status-panel");
  await b.evaluate(() => { document.querySelector("main")?.setAttribute("tabindex", "-1"); document.querySelector("main")?.focus(); });
  await b.keyboard.press("Escape");
  check("Escape closes the panel with the focus outside it",
    await b.waitForSelector("#sync-status-panel", { state: "detached", timeout: 5_000 }).then(() => true, () => false));

  // The storage refuses a note's body: the files collection syncs, but its
  // change waits on this device. The line says so, the panel says why with
  // the one action, and the action sends it once the storage takes it.
  await api.control("POST", "faults", { method: "PUT", path: "/objects/*", times: 1000, status: 503 });
  const heldNote = await b.evaluate(async () => {
    const w = window.__fgEngines.workspace;
    const { id } = await w.services.files.create({ content: "# Held body\n\nWaits for the storage\n" });
    await w.sync.requestSync({ collections: ["files"], retryBlocked: false }).catch(() => undefined);
    return id;
  });
  const waitingLine = await b.waitForFunction(() => document.querySelector(".sync-status-line")?.textContent === "Sync waiting (1 collection)", null, { timeout: 30_000 })
    .then(() => true, () => false);
  check("a change the service refused makes the line say sync waits", waitingLine, await b.textContent(".sync-status-line"));
  if ((await b.getAttribute(".sync-status-line", "aria-expanded")) !== "true") await b.click(".sync-status-line");
  const trouble = await b.waitForSelector("#sync-status-panel [data-trouble]", { timeout: 10_000 }).then((el) => el.innerText(), () => null);
  check("the panel says why in a sentence, naming the collection, with its action",
    trouble?.includes("The sync service is not answering right now.") === true && trouble.includes("Waiting: files") && !/v2_/.test(trouble)
      && (await b.textContent("#sync-status-panel [data-trouble] button"))?.trim() === "Try again",
    String(trouble));
  await api.control("DELETE", "faults");
  await b.click("#sync-status-panel [data-trouble] button");
  const cleared = await b.waitForFunction(() => document.querySelector(".sync-status-line")?.textContent === "Synced", null, { timeout: 30_000 }).then(() => true, () => false);
  check("the action sends the change and the line says synced", cleared && (await b.$("#sync-status-panel [data-trouble]")) === null, await b.textContent(".sync-status-line"));
  await b.keyboard.press("Escape");
  const arrived = await syncedNote(a, heldNote);
  check("and the other profile opens the note with its body", arrived?.includes("Waits for the storage") === true, String(arrived));

  // B opens again while the service cannot be reached: its notes come from
  // its own copy, and a note written then goes up once the page is back
  // online, once: the copy's retry and the catch-up the same event wakes
  // take turns, so the body is not uploaded twice, no upload is refused
  // and the line ends synced. The first reservation is slowed so that a
  // second sync would catch up with the first.
  const unreachable = `${api.url}/**`;
  await b.route(unreachable, (route) => route.abort("internetdisconnected"));
  await visit(b, web.url + "/notes");
  await ready(b);
  const fromCopy = await b.waitForFunction(() => window.__fgEngines.workspace.sync.isUsable("files"), null, { timeout: 30_000 }).then(() => true, () => false);
  check("a page opened while the service cannot be reached serves the notes from its copy", fromCopy,
    JSON.stringify(await b.evaluate(() => window.__fgEngines.workspace.sync.status().models.filter((m) => m.collection === "files"))));
  const offlineNote = await b.evaluate(async () => (await window.__fgEngines.workspace.services.files.create({ content: "# Written offline\n\nbefore the service answered\n" })).id);
  await api.control("DELETE", "requests");
  await api.control("POST", "faults", { method: "POST", path: "/api/v2/sync/payload/prepare/batch", delayMs: 300 });
  await b.unroute(unreachable);
  await b.context().setOffline(true);
  await b.context().setOffline(false);
  const sent = await b.waitForFunction(async () => {
    const w = window.__fgEngines.workspace;
    return document.querySelector(".sync-status-line")?.textContent === "Synced" && (await w.storage.query("_syncOutbox")).length === 0;
  }, null, { timeout: 45_000, polling: 250 }).then(() => true, () => false);
  await b.waitForTimeout(2_000);
  const { requests: back } = await api.control("GET", "requests");
  const puts = back.filter((r) => r.method === "PUT" && r.path.startsWith("/objects/"));
  check("back online, the note written offline goes up once, nothing refused, and the line says synced",
    sent && puts.length === 1 && back.every((r) => r.status < 400) && back.filter((r) => r.path === "/api/v2/sync/push").length === 1
      && (await b.textContent(".sync-status-line")) === "Synced",
    JSON.stringify({ sent, line: await b.textContent(".sync-status-line"), requests: back.map((r) => `${r.method} ${r.path.slice(0, 40)} ${r.status}`) }));
  await api.control("DELETE", "faults");
  const offlineArrived = await syncedNote(a, offlineNote);
  check("and the other profile opens it with its body", offlineArrived?.includes("before the service answered") === true, String(offlineArrived));

  // The service says this device is gone: the health panel shows why and
  // offers to sign out.
  await api.control("POST", "faults", { method: "POST", path: "/api/v2/sync/heads", times: 20, status: 404, code: "v2_device_not_found" });
  const panel = await b.waitForSelector("[data-halt=v2_device_not_found]", { timeout: 30_000 }).then((el) => el.textContent(), () => null);
  check("a removed device shows the health panel's text",
    panel?.includes("This device was removed from the account. Sign out; you can sign in again to add it back.") === true, String(panel));
  check("with its one action", (await b.textContent("[data-halt] button"))?.trim() === "Sign out");
  await api.control("DELETE", "faults");
  await b.click("[data-halt] button");
  await b.waitForSelector("input[name=email]", { timeout: 15_000 });
  check("which signs the device out", true);

  // A copy that belongs to an earlier sign-in offers to sign out.
  await failedGate(a, "v2_local_identity_mismatch", "a copy of an earlier sign-in asks to sign out", "Sign out and sign in again", "Sign out");
  await a.click("[data-gate=failed] button[data-action=sign-out]");
  check("and its sign-out signs the device out", await a.waitForSelector("input[name=email]", { timeout: 15_000 }).then(() => true, () => false));

  await finalChecks(check, api, errors);
} catch (e) {
  check("the suite ran to its end", false, String(e?.stack ?? e));
} finally {
  for (const c of opened) await c.close().catch(() => undefined);
  await api.stop();
  await web.stop();
}
process.exit(result.failures ? 1 : 0);

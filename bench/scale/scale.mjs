// The workspace at scale in the real window: the automation copy under
// WebKitWebDriver on the local test generation (the window's own encrypted
// databases, keyed from a real keyring on a private session bus), seeded
// with 1,000, 10,000 and 50,000 notes with tasks, events and folders in
// proportion, and a workspace of 20,000 notes of about 7 KB. For each it
// prints, beside an anchor measured in the same run on the same database:
// - the Desk's first page shown after an in-app navigation, against the
//   record adapter's one SQL page query of the same 50 rows in that order
//   (the statement such a page needs, through the same bridge), and
//   against that query's rows drawn bare in the same window and seen at
//   the next frame (the floor of any screen showing them);
//   and when the listing's total is shown (every File read, or the page,
//   its total and the panels counted in the database);
// - the first paint of Tasks, the Calendar and Today;
// - the workspace index read whole, against reading the same texts bare
//   in pages of 1,000;
// - one note created through the service, against the same two rows put
//   bare in one transaction;
// - the PSS of the program's process tree at the Desk, the program started
//   again after the seed (as a start finds the workspace), and once more
//   after the Desk's reads are timed alone.
// Prints every figure with its anchor; no target is asserted. Every wait has
// a deadline and a missed one fails the run loudly.
// Usage (under xvfb-run): node scale.mjs <WebKitWebDriver> <ferngrove-automation> [sizes…]
import { readFileSync, readdirSync } from "node:fs";
import { appHome, sleep } from "../../tests/frontend/support/driver.mjs";
import { startSession } from "../../tests/frontend/wd.mjs";

const [driverBin, app, ...asked] = process.argv.slice(2);
const SIZES = asked.length ? asked.map((a) => a.split(":")) : [["1000"], ["10000"], ["50000"], ["20000", "7000"]];
const ROUNDS = 5;

// The page's own runtime, and a wait on the page with a deadline.
const PRELUDE = `
  const rt = () => window.__fgEngines?.localGeneration;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  async function until(test, what, ms = 180000) {
    const end = performance.now() + ms;
    for (;;) {
      const v = test();
      if (v) return v;
      if (performance.now() > end) throw new Error("timed out waiting for " + what);
      await frame();
    }
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
`;

// Rows cloned from one record of each kind the services made, with their
// ids, titles, times, folders, tags and texts varied; written through the
// generation's own record adapter in transactions of 1,000.
// It runs in the page on its own, and short scripts ask how far it is: one
// script held for the whole seed outlasted the HTTP client's wait for an
// answer on a busy machine.
const SEED = `${PRELUDE}
  const [n, bodyBytes] = args;
  window.__fgSeed = { done: null, failed: null };
  (async () => {
  await until(() => rt()?.services?.files, "the local generation");
  const s = rt().services, db = rt().storage;
  const folderShape = await s.folders.create({ name: "Shape" });
  const noteShape = await s.files.create({ title: "Shape", content: "# Shape" });
  const taskShape = await s.tasks.create({ title: "Shape", profileId: "human" });
  const now = Date.now();
  const eventShape = await s.planning.events.create({ title: "Shape", profileId: "human",
    startTime: new Date(now).toISOString(), endTime: new Date(now + 3600000).toISOString() });
  const payloadShape = await db.get("_payloads", noteShape.bodyRef.id);
  const tags = [];
  for (let i = 0; i < 20; i++) tags.push((await s.tags.create({ name: "tag" + i, profileId: "human" })).id);
  const folders = Math.max(10, Math.floor(n / 50)), tasks = Math.floor(n / 2), events = Math.floor(n / 5);
  const words = ["plan", "notes", "budget", "trip", "draft", "ideas", "review", "weekly", "garden", "recipe"];
  const iso = (ms) => new Date(ms).toISOString();
  const filler = (len) => { let t = ""; while (t.length < len) t += "Some more words about the garden plan and the weekly review. "; return t.slice(0, len); };
  const enc = new TextEncoder();
  const t0 = performance.now();
  const put = async (rows) => {
    for (let i = 0; i < rows.length; i += 1000)
      await db.tx(async (ops) => { for (const [c, r] of rows.slice(i, i + 1000)) await ops.put(c, r); });
  };
  const folderIds = Array.from({ length: folders }, (_, i) => "seed-folder-" + i);
  await put(folderIds.map((id, i) => ["folders", { ...folderShape, id, name: "Folder " + i, parentId: i < 10 ? null : folderIds[i % 10] }]));
  for (let start = 0; start < n; start += 5000) {
    const rows = [];
    for (let i = start; i < Math.min(n, start + 5000); i++) {
      const title = words[i % 10] + " " + words[(i * 7) % 10] + " " + i;
      const content = "# " + title + "\\n- see [[" + words[(i + 1) % 10] + " " + words[((i + 1) * 7) % 10] + " " + ((i + 1) % n) + "]] #tag" + (i % 20)
        + "\\n" + filler(bodyBytes);
      const ref = { ...noteShape.bodyRef, id: "seed-body-" + i, byteLength: enc.encode(content).length };
      rows.push(["_payloads", { ...payloadShape, id: ref.id, byteLength: ref.byteLength, content }]);
      rows.push(["files", { ...noteShape, id: "seed-note-" + String(i).padStart(6, "0"), title, derivedTitle: title, bodyRef: ref,
        folderId: i % 3 === 0 ? null : folderIds[i % folders], tagIds: i % 4 === 0 ? [tags[i % 20]] : [], pinned: i % 1000 === 1,
        createdAt: iso(now - i * 60000), updatedAt: iso(now - ((i * 7919) % n) * 60000) }]);
    }
    await put(rows);
  }
  const lots = [];
  for (let i = 0; i < tasks; i++) lots.push(["tasks", { ...taskShape, id: "seed-task-" + i, title: "Task " + i,
    dueDate: i % 3 ? iso(now + (i % 60 - 20) * 86400000) : null, createdAt: iso(now - i * 60000), updatedAt: iso(now - i * 60000) }]);
  for (let i = 0; i < events; i++) {
    const start = now + (i % 400 - 200) * 86400000 + (i % 9) * 3600000;
    lots.push(["events", { ...eventShape, id: "seed-event-" + i, title: "Event " + i, startTime: iso(start), endTime: iso(start + 3600000) }]);
  }
  await put(lots);
  s.changes.report(["files", "folders", "tasks", "events"]);
  return { seconds: (performance.now() - t0) / 1000, folders, tasks, events };
  })().then((done) => { window.__fgSeed.done = done; }, (e) => { window.__fgSeed.failed = String(e && e.stack || e); });
  return true;
`;

// An in-app navigation (the router follows the history), timed until the
// Desk shows rows and until it has read every File.
const DESK = `${PRELUDE}
  const [rounds] = args;
  const go = (path) => { history.pushState(null, "", path); dispatchEvent(new PopStateEvent("popstate")); };
  const shown = [], whole = [], opened = [];
  for (let r = 0; r < rounds; r++) {
    go("/settings");
    await until(() => !document.querySelector(".desk-list"), "the Desk to close");
    await frame();
    const t0 = performance.now();
    go("/desk");
    await until(() => document.querySelector(".desk"), "the Desk");
    opened.push(performance.now() - t0);
    await until(() => document.querySelectorAll(".desk-list .desk-file").length >= 50, "the Desk's first page");
    shown.push(performance.now() - t0);
    await until(() => document.querySelector(".desk-list[data-total]"), "the listing's total");
    whole.push(performance.now() - t0);
  }
  const total = Number(document.querySelector(".desk-list").getAttribute("data-total"));
  // Off the Desk, once what its last visit drew after the page is done
  // (the rest of a long folder tree), so the anchor's statements do not
  // wait behind it.
  go("/settings");
  await until(() => !document.querySelector(".desk-list"), "the Desk to close");
  for (let f = 0; f < 10; f++) await frame();
  // The anchor: one SQL page of the same Files in the same order.
  const db = rt().storage, bare = [];
  const page = () => db.query("files", { where: { profileId: "human" }, orderBy: [{ field: "updatedAt", direction: "desc" }], limit: 50 });
  for (let r = 0; r < rounds; r++) {
    await frame();
    const t0 = performance.now();
    const rows = await page();
    bare.push(performance.now() - t0);
    if (rows.length !== 50) throw new Error("the bare page has " + rows.length + " rows");
  }
  // The floor under the page: the same query's 50 rows drawn bare into the
  // same window off the Desk, seen at the next frame as the Desk's are.
  const drawn = [];
  for (let r = 0; r < rounds; r++) {
    await frame();
    const t0 = performance.now();
    const rows = await page();
    const list = document.createElement("ul");
    list.className = "bare-rows";
    for (const f of rows) {
      const row = document.createElement("li");
      const title = document.createElement("span"), when = document.createElement("time");
      title.textContent = String(f.title || f.derivedTitle || "Untitled");
      when.textContent = new Date(String(f.updatedAt)).toLocaleString();
      row.append(title, " ", when);
      list.append(row);
    }
    document.body.append(list);
    await frame();
    drawn.push(performance.now() - t0);
    list.remove();
  }
  return { first: shown[0], opened: median(opened), shown: median(shown), whole: median(whole), bare: median(bare), drawn: median(drawn), total };
`;

// First paint of a screen: its root in the page and two frames drawn.
const SCREENS = `${PRELUDE}
  const go = (path) => { history.pushState(null, "", path); dispatchEvent(new PopStateEvent("popstate")); };
  const out = {};
  for (const [path, css] of [["/tasks", ".tasks-screen"], ["/calendar", ".cal-screen"], ["/home", ".today-screen"]]) {
    const times = [];
    for (let r = 0; r < 2; r++) {
      go("/settings");
      await until(() => !document.querySelector(css), path + " to close", 30000);
      await frame();
      const t0 = performance.now();
      go(path);
      await until(() => document.querySelector(css), path, 30000);
      await frame(); await frame();
      times.push(performance.now() - t0);
    }
    out[path] = median(times);
  }
  return out;
`;

// Where the Desk's time goes: each read it makes, alone.
const PARTS = `${PRELUDE}
  const s = rt().services;
  const time = async (f) => { const t = []; for (let r = 0; r < 3; r++) { const t0 = performance.now(); await f(); t.push(performance.now() - t0); } return median(t); };
  const out = {
    "system folders": await time(() => s.folders.ensureSystem("human")),
    folders: await time(() => s.folders.list({ profileId: "human" })),
    tags: await time(() => s.tags.list({ profileId: "human" })),
    settings: await time(() => s.userSettings.read()),
    "inline tag links": await time(() => s.links.list({ sourceType: "note", targetType: "tag" })),
  };
  if (s.files.firstPage) {
    out["first page"] = await time(() => s.files.firstPage({ scope: { profileId: "human" }, folderId: null, excludeFolders: [], format: null,
      updatedSince: null, order: "recent", size: 50 }));
    out["listed Files"] = await time(() => s.files.listed({ profileId: "human" }));
  }
  if (s.files.tallies) {
    out["the panels' counts in the database"] = await time(() => s.files.tallies({ profileId: "human" }));
    out["page 2 with its total"] = await time(() => s.files.page({ scope: { profileId: "human" }, folderId: null, excludeFolders: [], format: null,
      updatedSince: null, order: "recent", size: 50, page: 1 }));
  }
  out["every File through the Files area's query"] = await time(() => s.files.list({ profileId: "human" }));
  return out;
`;

const INDEX = `${PRELUDE}
  const s = rt().services, db = rt().storage;
  const t0 = performance.now();
  await s.index.load();
  const index = performance.now() - t0;
  const notes = [...s.index.notes()].length;
  let bare = performance.now(), read = 0;
  for (;;) {
    const page = await db.query("_payloads", { limit: 1000, offset: read });
    read += page.length;
    if (page.length < 1000) break;
  }
  bare = performance.now() - bare;
  return { index, notes, bare, read };
`;

const CREATE = `${PRELUDE}
  const [rounds] = args;
  const s = rt().services, db = rt().storage;
  const ours = [], bare = [];
  for (let r = 0; r < rounds; r++) {
    let t0 = performance.now();
    const made = await s.files.create({ title: "Made " + r, content: "# Made " + r + "\\nsome text" });
    ours.push(performance.now() - t0);
    const catalog = await db.get("files", made.id), payload = await db.get("_payloads", made.bodyRef.id);
    t0 = performance.now();
    await db.tx(async (ops) => {
      await ops.put("_payloads", { ...payload, id: "bare-body-" + r });
      await ops.put("files", { ...catalog, id: "bare-note-" + r, bodyRef: { ...catalog.bodyRef, id: "bare-body-" + r } });
    });
    bare.push(performance.now() - t0);
  }
  // Listing still answers at this size.
  const listed = (await (s.files.listed ? s.files.listed({ profileId: "human" }) : s.files.list({ profileId: "human" }))).length;
  return { ours: median(ours), bare: median(bare), listed };
`;

// The PSS of the program's processes (the program and its web and network
// processes, not the driver or the keyring) under a root, in kB.
function treePss(root) {
  const children = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${d}/stat`, "utf8").replace(/^.*\) /s, "").split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  let kb = 0;
  const walk = (pid) => {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (m && (comm.startsWith("ferngrove") || (comm.startsWith("WebKit") && comm !== "WebKitWebDriver"))) kb += Number(m[1]);
    } catch { /* gone */ }
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return kb;
}

// The local generation ready in the page, asked in short scripts: a script
// held while the page is still starting was cut by an unload of the page
// ("Callback was not called before the unload event") in runs of main's
// build and this one alike, so the unloads met are counted and printed
// instead of ending the run; more than five end it.
async function ready(s) {
  let unloads = 0;
  for (const end = Date.now() + 120_000; ; await sleep(250)) {
    try {
      if (await s.run("return !!window.__fgEngines?.localGeneration?.services?.files;")) return unloads;
    } catch (e) {
      if (!/unload/.test(String(e)) || ++unloads > 5) throw e;
    }
    if (Date.now() > end) throw new Error("the local generation did not open within 120 s");
  }
}

const ms = (x) => `${x.toFixed(1)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}×`;
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const pssBySize = new Map();

for (const [sizeText, bytesText] of SIZES) {
  const n = Number(sizeText), bodyBytes = Number(bytesText ?? 200);
  const place = await appHome("fg-scale-");
  let s;
  try {
    s = await startSession(driverBin, app, place.env);
    await s.useLocalGeneration();
    await s.go("fgapp://localhost/settings");
    let unloads = await ready(s);
    // Seeding 50,000 notes through the page takes minutes on a busy
    // machine; it gets 15 minutes, asked after every 2 s.
    await s.run(SEED, [n, bodyBytes]);
    let seeded = null;
    for (const end = Date.now() + 900_000; !seeded; await sleep(2000)) {
      const state = await s.run("return window.__fgSeed;");
      if (state.failed) throw new Error("the seed failed: " + state.failed);
      seeded = state.done;
      if (!seeded && Date.now() > end) throw new Error("the seed did not end within 15 minutes");
    }
    // The program started again on the seeded database, as a start finds
    // it: the seeding page's memory is not the Desk's.
    await s.close();
    s = await startSession(driverBin, app, place.env);
    await s.go("fgapp://localhost/settings");
    unloads += await ready(s);
    // The database's first statement after a start pays for opening it
    // (about 300 ms at 50,000 notes), which no visit of a screen should
    // carry: timed apart, before the Desk's first visit.
    const opening = await s.run(`${PRELUDE} const t0 = performance.now();
      await rt().storage.query("files", { where: { profileId: "human" }, orderBy: [{ field: "updatedAt", direction: "desc" }], limit: 50 });
      return performance.now() - t0;`);
    console.log(`\n${n.toLocaleString("en")} notes of about ${bodyBytes} B (${seeded.folders} folders, ${seeded.tasks} tasks, ${seeded.events} events; seeded in ${seeded.seconds.toFixed(1)} s); load ${load()}; the database's first statement after the start ${ms(opening)}`
      + (unloads ? `; the page unloaded ${unloads} time(s) while starting` : ""));
    const desk = await s.run(DESK, [ROUNDS]);
    console.log(`  Desk first page shown: ${ms(desk.shown)} (first visit ${ms(desk.first)}) against one SQL page query ${ms(desk.bare)} = ${ratio(desk.shown, desk.bare)}`
      + ` (first visit ${ratio(desk.first, desk.bare)}); the same query's rows drawn bare and seen at the next frame ${ms(desk.drawn)} = ${ratio(desk.drawn, desk.bare)};`
      + ` the listing's total shown (${desk.total}): ${ms(desk.whole)}; the screen itself in the page ${ms(desk.opened)}`);
    // At the Desk after its visits; then again after the reads alone below,
    // which read every File several times as the Desk does not.
    // The collector runs when it will and the shared libraries' share moves
    // with the other programs mapping them, so one sample can be off by a
    // hundred MB either way: the median of five, a second apart, with the
    // first given too.
    const samples = [];
    for (let i = 0; i < 5; i++) { if (i) await sleep(1000); samples.push(treePss(process.pid)); }
    const pss = [...samples].sort((a, b) => a - b)[2];
    pssBySize.set(`${n}:${bodyBytes}`, pss);
    const base = pssBySize.get("1000:200");
    console.log(`  PSS of the process tree at the Desk: ${(pss / 1024).toFixed(0)} MB${base && n !== 1000 ? ` = ${ratio(pss, base)} that at 1,000` : ""}`
      + ` (median of 5 over 4 s; samples ${samples.map((k) => (k / 1024).toFixed(0)).join(", ")} MB)`);
    const parts = await s.run(PARTS);
    console.log(`  the Desk's reads alone: ${Object.entries(parts).map(([p, t]) => `${p} ${ms(t)}`).join(", ")}`);
    console.log(`  PSS after those reads: ${(treePss(process.pid) / 1024).toFixed(0)} MB`);
    const screens = await s.run(SCREENS);
    console.log(`  first paint: ${Object.entries(screens).map(([p, t]) => `${p} ${ms(t)}`).join(", ")}`);
    const made = await s.run(CREATE, [ROUNDS]);
    console.log(`  one create: ${ms(made.ours)} against the same two rows put bare ${ms(made.bare)} = ${ratio(made.ours, made.bare)}; listing answers ${made.listed} Files`);
    const index = await s.run(INDEX);
    console.log(`  workspace index of ${index.notes} Files: ${ms(index.index)} against reading the ${index.read} texts bare in pages of 1,000 ${ms(index.bare)} = ${ratio(index.index, index.bare)}`);
    console.log(`  load at the end ${load()}`);
  } finally {
    await s?.close();
    await place.close();
    await sleep(500);
  }
}

// Convergence of notes in Debian's Chromium: three profiles of one account
// against the strict service double, each page's own runtime and store.
// Seeded random creates, edits, renames, trash, restore and deletes with
// random syncs (the pages' own catch-up is off, so a device that is not
// synced is offline); two devices editing one note offline; a delete
// racing an edit; a device removed from the account while it holds unsent
// changes. Every device ends with the same notes, and every line typed is
// in a note (or its Trash) unless a device that had seen it deleted it.
// Usage: node convergence.mjs <dist> <web-dir>
import { checks, launchChromium } from "./chromium.mjs";

const [dist, webDir] = process.argv.slice(2);
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { finalChecks, setUpVault, signInWithCode, unlockVault, visit } = await import(new URL("./admit.mjs", import.meta.url));

const SEEDS = [11, 29];
const STEPS = 24;
const web = await startDouble(["--serve", dist]);
const api = await startDouble(["--strict", "--control", "--origin", web.url]);
const EMAIL = "converge@example.test";
const result = checks();
const check = result.check;
const errors = [];
const opened = [];

// A small seeded generator (mulberry32), so a failing seed runs again alike.
const seeded = (seed) => () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};

async function profile(name) {
  const chromium = await launchChromium(webDir);
  opened.push(chromium);
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => errors.push(`${name}: ${e}`));
  page.name = name;
  return page;
}

const ready = (page) => page.waitForFunction(() => window.__fgEngines?.workspace?.sync?.status?.()?.initial?.state === "ready", null, { timeout: 90_000 });

// What the page's own services do, as a view would ask them.
const inPage = (page, fn, arg) => page.evaluate(fn, arg);
const ops = {
  create: (page, a) => inPage(page, async ({ id, content }) => { await window.__fgEngines.workspace.services.files.create({ id, content }); }, a),
  append: (page, a) => inPage(page, async ({ id, line }) => {
    const files = window.__fgEngines.workspace.services.files;
    const o = await files.open(id);
    if (!o || o.file.trashedAt) return false;
    await files.save(o, { content: `${o.file.content.replace(/\n?$/, "\n")}${line}\n` });
    return true;
  }, a),
  // The first line after the title rewritten, its old text kept at the end
  // of the line: both devices of a race change the same line.
  rewrite: (page, a) => inPage(page, async ({ id, word }) => {
    const files = window.__fgEngines.workspace.services.files;
    const o = await files.open(id);
    if (!o || o.file.trashedAt) return false;
    const lines = o.file.content.split("\n");
    lines[1] = `${word} ${lines[1] ?? ""}`.trim();
    await files.save(o, { content: lines.join("\n") });
    return true;
  }, a),
  rename: (page, a) => inPage(page, async ({ id, title }) => {
    const files = window.__fgEngines.workspace.services.files;
    if (!(await files.getCatalog(id))) return false;
    await files.rename(id, title);
    return true;
  }, a),
  trash: (page, a) => inPage(page, async ({ id }) => {
    const s = window.__fgEngines.workspace.services;
    const c = await s.files.getCatalog(id);
    if (!c || c.trashedAt) return false;
    await s.files.trash(id);
    return true;
  }, a),
  restore: (page, a) => inPage(page, async ({ id }) => {
    const s = window.__fgEngines.workspace.services;
    const c = await s.files.getCatalog(id);
    if (!c || !c.trashedAt) return false;
    await s.trash.restore("file", id);
    return true;
  }, a),
  // Deleting for good goes through the Trash; answers the text the device
  // had when it deleted.
  remove: (page, a) => inPage(page, async ({ id }) => {
    const s = window.__fgEngines.workspace.services;
    const c = await s.files.getCatalog(id);
    if (!c) return null;
    const o = await s.files.open(id);
    if (!c.trashedAt) await s.files.trash(id);
    await s.trash.deletePermanently("file", id);
    return o?.file.content ?? "";
  }, a),
  sync: (page) => inPage(page, () => window.__fgEngines.workspace.sync.requestSync({ collections: ["files"], retryBlocked: false }).then(() => true, (e) => String(e?.code ?? e))),
};

// A device's notes: every catalog record (deleted ones with their
// deletion) and the text of each that is not deleted.
const notesOf = (page) => inPage(page, async () => {
  const w = window.__fgEngines.workspace;
  const all = await w.storage.query("files", { includeDeleted: true });
  const out = [];
  // Keys in one order: copies written by different code paths agree on
  // the fields, not on where each stands.
  const sorted = (v) => (v && typeof v === "object" && !Array.isArray(v)
    ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : Array.isArray(v) ? v.map(sorted) : v);
  for (const r of all.sort((a, b) => (a.id < b.id ? -1 : 1))) {
    const o = r.deletedAt ? null : await w.services.files.open(r.id).catch((e) => ({ error: String(e) }));
    out.push({ record: sorted(r), content: o?.error ?? o?.file?.content ?? null });
  }
  return out;
});
const unsentOf = (page, collection) => inPage(page, (c) => window.__fgEngines.workspace.storage.query("_syncOutbox", {})
  .then((o) => o.filter((e) => !c || e.collection === c).length), collection);

const syncAll = async (pages, rounds = 3) => {
  for (let r = 0; r < rounds; r++) for (const p of pages) await ops.sync(p);
};

async function converged(pages, label, typed, seenByDelete) {
  await syncAll(pages);
  const copies = await Promise.all(pages.map(notesOf));
  const texts = copies.map((c) => JSON.stringify(c));
  check(`${label}: every device holds the same notes`, texts.every((t) => t === texts[0]),
    pages.map((p, i) => `${p.name}: ${texts[i].slice(0, 400)}`).join("\n"));
  const everywhere = copies[0].map((n) => n.content ?? "").join("\n");
  const missing = [...typed].filter((t) => !everywhere.includes(t) && !seenByDelete.has(t));
  check(`${label}: every typed line is in a note or its Trash`, missing.length === 0, missing.join(", "));
  const unsent = await Promise.all(pages.map((p) => unsentOf(p, "files")));
  check(`${label}: no note is left to send`, unsent.every((n) => n === 0), JSON.stringify(unsent));
}

async function randomRun(pages, seed) {
  const random = seeded(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const ids = Array.from({ length: 5 }, (_, i) => `conv-${seed}-${i}`);
  const typed = new Set();
  const seenByDelete = new Set();
  let n = 0;
  for (let step = 0; step < STEPS; step++) {
    const page = pick(pages);
    const id = pick(ids);
    const r = random();
    const token = `t${seed}x${++n}`;
    if (r < 0.2) {
      const content = `# Note ${token}\n${token} first\n`;
      const made = await ops.create(page, { id, content }).then(() => true, () => false);
      if (made) typed.add(token);
    } else if (r < 0.45) {
      if (await ops.append(page, { id, line: `${token} line` }).catch(() => false)) typed.add(token);
    } else if (r < 0.55) {
      if (await ops.rewrite(page, { id, word: token }).catch(() => false)) typed.add(token);
    } else if (r < 0.62) {
      await ops.rename(page, { id, title: `Title ${token}` }).catch(() => false);
    } else if (r < 0.7) {
      await ops.trash(page, { id }).catch(() => false);
    } else if (r < 0.76) {
      await ops.restore(page, { id }).catch(() => false);
    } else if (r < 0.8) {
      const had = await ops.remove(page, { id }).catch(() => null);
      for (const t of had?.match(/t\d+x\d+/g) ?? []) seenByDelete.add(t);
    } else {
      await ops.sync(page);
    }
  }
  await converged(pages, `seed ${seed}`, typed, seenByDelete);
}

try {
  const pages = [];
  for (const name of ["A", "B", "C"]) {
    const page = await profile(name);
    await page.goto(web.url + "/");
    await signInWithCode(page, api, EMAIL);
    if (name === "A") await setUpVault(page);
    else await unlockVault(page);
    await ready(page);
    // Syncs only when the suite says so: a device not synced is offline.
    await inPage(page, () => window.__fgEngines.workspace.sync.setAutomaticDelivery(false));
    pages.push(page);
  }
  const [a, b, c] = pages;

  for (const seed of SEEDS) await randomRun(pages, seed);

  // Two devices edit one note offline: lines apart merge, the same line
  // changed on both keeps both, and the note says so.
  await ops.create(a, { id: "race-note", content: "# Shopping\nmilk\nbread\n" });
  await syncAll(pages, 1);
  await ops.rewrite(a, { id: "race-note", word: "oat" });
  await ops.append(a, { id: "race-note", line: "from A" });
  await ops.rewrite(b, { id: "race-note", word: "soy" });
  await syncAll([a, b, c], 2);
  const race = await inPage(c, () => window.__fgEngines.workspace.services.files.open("race-note").then((o) => ({ content: o.file.content, conflicts: o.catalog.hasConflicts })));
  check("two offline edits of one line are both kept", /oat milk/.test(race.content) && /soy milk/.test(race.content) && /from A/.test(race.content) && race.conflicts === true,
    JSON.stringify(race));
  await visit(b, `${web.url}/notes/race-note`);
  const notice = await b.waitForSelector(".note-notice", { timeout: 30_000 }).then((el) => el.innerText(), () => null);
  check("the note says it changed on another device", notice?.includes("Changed on another device") === true, String(notice));
  await ready(b);
  await inPage(b, () => window.__fgEngines.workspace.sync.setAutomaticDelivery(false));
  // Keeping this device's version where both stood: the other side's line
  // goes, the clean lines stay, the note no longer says it conflicts, and
  // every device gets the choice.
  const region = await inPage(b, () => window.__fgEngines.workspace.services.files.getCatalog("race-note").then((c) => c.conflictRegions?.[0] ?? null));
  await b.click(".note-notice [data-keep=local]");
  const chosen = await b.waitForFunction(() => !document.querySelector(".note-resolve") && document.querySelector("[data-save-state=saved]")
    && [...document.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent).join("\n"), null, { timeout: 30_000 })
    .then((h) => h.jsonValue(), () => null);
  check("keeping this device's version leaves its line and the clean ones",
    !!region && typeof chosen === "string" && chosen.includes(region.local) && !chosen.includes(region.remote) && chosen.includes("from A"), JSON.stringify({ region, chosen }));
  await syncAll([b, a, c], 1);
  const resolved = await Promise.all(pages.map((p) => inPage(p, () => window.__fgEngines.workspace.services.files.open("race-note").then((o) => ({ content: o.file.content, conflicts: o.catalog.hasConflicts })))));
  check("every device has the chosen version without conflicts",
    resolved.every((r) => r.content === resolved[0].content && r.conflicts === false && !r.content.includes(region?.remote ?? "\u0000")), JSON.stringify(resolved));

  // A delete racing an edit: the edit stays findable, in the Trash.
  await ops.create(a, { id: "race-delete", content: "# Plans\nfirst\n" });
  await syncAll(pages, 1);
  await ops.remove(a, { id: "race-delete" });
  await ops.append(b, { id: "race-delete", line: "edited while it was deleted" });
  await syncAll(pages, 2);
  const kept = await Promise.all(pages.map((p) => inPage(p, () => window.__fgEngines.workspace.services.files.open("race-delete").then((o) => o && { content: o.file.content, trashed: !!o.file.trashedAt }))));
  check("a delete racing an edit keeps the edited note, in the Trash, on every device",
    kept.every((k) => k?.content.includes("edited while it was deleted") && k.trashed), JSON.stringify(kept));

  // Folders moved into each other on two devices offline, one renamed on
  // the way: the moves and the rename all travel, and every device shows
  // one tree with both folders in it.
  const syncFolders = (p) => inPage(p, () => window.__fgEngines.workspace.sync.requestSync({ collections: ["folders"], retryBlocked: false })
    .then(() => true, (e) => String(e?.code ?? e)));
  const [garden, house] = await inPage(a, async () => {
    const f = window.__fgEngines.workspace.services.folders;
    return [(await f.create({ name: "Garden" })).id, (await f.create({ name: "House" })).id];
  });
  for (const p of pages) await syncFolders(p);
  const move = (p, id, parentId) => inPage(p, async (m) => {
    const st = window.__fgEngines.workspace.storage;
    await st.put("folders", { ...(await st.get("folders", m.id)), parentId: m.parentId, updatedAt: new Date().toISOString() });
  }, { id, parentId });
  await move(a, garden, house);
  await inPage(a, (id) => window.__fgEngines.workspace.services.folders.rename(id, "House and yard"), house);
  await move(b, house, garden);
  for (let r = 0; r < 2; r++) for (const p of pages) await syncFolders(p);
  const trees = await Promise.all(pages.map((p) => inPage(p, (ids) => window.__fgEngines.workspace.services.folders.list()
    .then((l) => l.filter((f) => ids.includes(f.id)).sort((x, y) => (x.id < y.id ? -1 : 1)).map((f) => ({ id: f.id, name: f.name, parentId: f.parentId }))),
  [garden, house])));
  check("folders moved into each other offline: one tree on every device, both in it, the rename kept",
    trees.every((t) => JSON.stringify(t) === JSON.stringify(trees[0])) && trees[0].length === 2
      && trees[0].filter((f) => f.parentId === null).length === 1 && trees[0].some((f) => f.name === "House and yard"), JSON.stringify(trees));
  await visit(c, `${web.url}/desk`);
  const panel = await c.waitForFunction(() => {
    const t = document.querySelector(".desk-folders, aside, main")?.innerText ?? "";
    return t.includes("Garden") && t.includes("House and yard") && t;
  }, null, { timeout: 30_000 }).then(() => true, () => false);
  check("and the Desk's folder panel shows both", panel, await c.textContent("main").catch(() => ""));
  await ready(c);
  await inPage(c, () => window.__fgEngines.workspace.sync.setAutomaticDelivery(false));

  // A note written elsewhere after this page started: while the storage
  // refuses its body the note says it could not load, and its retry opens
  // it with its body once the storage answers.
  await ops.create(a, { id: "late-body", content: "# Late\nwritten after B started\n" });
  await ops.sync(a);
  await api.control("POST", "faults", { method: "GET", path: "/objects/*", times: 1000, status: 503 });
  await ops.sync(b);
  await visit(b, `${web.url}/notes/late-body`);
  const refused = await b.waitForSelector(".note-state [role=alert]", { timeout: 60_000 }).then((el) => el.innerText(), () => null);
  check("a body the storage refuses shows why, with a retry", refused === "Could not load this File. Its stored content has not been changed."
    && (await b.textContent(".note-state button").catch(() => null)) === "Try again", String(refused));
  await api.control("DELETE", "faults");
  await b.click(".note-state button");
  const late = await b.waitForFunction(() => document.querySelector(".cm-content")?.innerText.includes("written after B started"), null, { timeout: 30_000 })
    .then(() => true, () => false);
  check("Try again opens the note with its body", late, await b.textContent("main").catch(() => ""));
  await ready(b);
  await inPage(b, () => window.__fgEngines.workspace.sync.setAutomaticDelivery(false));

  // A removed device: its unsent change is kept and it is told so; the
  // others go on converging.
  const cId = await inPage(c, () => window.__fgEngines.workspace.deviceId);
  await ops.append(c, { id: "race-note", line: "written on the removed device" });
  const waiting = await unsentOf(c);
  await api.control("POST", "devices/remove", { deviceId: cId });
  await ops.sync(c);
  const told = await c.waitForSelector("[data-signed-out-reason=device_removed]", { timeout: 30_000 }).then((el) => el.innerText(), () => null);
  check("a removed device says it was removed", told?.includes("This device was removed from your account.") === true, String(told));
  const keptText = await c.textContent("[data-kept-changes]").catch(() => null);
  check("and how many changes are kept only on it", keptText?.startsWith(`${waiting} change${waiting === 1 ? "" : "s"} made on this device`) === true,
    `${waiting}: ${keptText}`);
  await converged([a, b], "after the removal", new Set(["from A"]), new Set());
  await finalChecks(check, api, errors);
} catch (e) {
  check("the suite ran to its end", false, String(e?.stack ?? e));
} finally {
  for (const o of opened) await o.close().catch(() => undefined);
  await api.stop();
  await web.stop();
}
process.exit(result.failures ? 1 : 0);

// Import, export and backups end to end in Debian's Chromium, on the test
// build's local generation, under the application's own security policy:
// files dropped on another screen land on /import and are read as the
// right source; the preview is written and kept across a reload with wiki
// links as they were and titles locked; a Logseq folder's journal is added
// to an existing day after a rule, keeping that day's tags, and its linked
// image is kept as a medium that the note shows; exports arrive
// as downloads (HTML without the note's script); a backup restores what was
// removed, and a backup with one catalog line too many is refused by name.
// Usage: node transfer.mjs <dist> <web-dir> <repo>
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist, useLocalGeneration } from "./chromium.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const POLICY = applicationPolicy(repo);

const { server, origin } = await serveDist(dist, { policy: POLICY });
const scratch = mkdtempSync(join(tmpdir(), "fg-transfer-"));

const chromium = await launchChromium(webDir, { acceptDownloads: true });
const browser = chromium.browser;
const result = checks();
const check = result.check;
const problems = [];

// A 2×2 PNG.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGNkYPj/n4GBgYGJgYGBAQAaAQMBUnJrGAAAAABJRU5ErkJggg==";

// A graph folder on disk for the folder picker.
function writeTree(root, files) {
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
}

// The backup container: a 32-byte header, then the entry count and each
// entry's path and bytes (little-endian lengths).
function entriesOf(bytes) {
  const b = Buffer.from(bytes);
  const count = b.readUInt32LE(32);
  const out = [];
  let at = 36;
  for (let i = 0; i < count; i++) {
    const plen = b.readUInt16LE(at); at += 2;
    const path = b.subarray(at, at + plen).toString("utf8"); at += plen;
    const len = Number(b.readBigUInt64LE(at)); at += 8;
    out.push([path, b.subarray(at, at + len)]); at += len;
  }
  return { header: b.subarray(0, 32), entries: out };
}
function containerOf(header, entries) {
  const parts = [header, Buffer.alloc(4)];
  parts[1].writeUInt32LE(entries.length);
  for (const [path, data] of entries) {
    const p = Buffer.from(path, "utf8");
    const pl = Buffer.alloc(2); pl.writeUInt16LE(p.length);
    const dl = Buffer.alloc(8); dl.writeBigUInt64LE(BigInt(data.length));
    parts.push(pl, p, dl, data);
  }
  return Buffer.concat(parts);
}

try {
  const page = browser.pages()[0] ?? (await browser.newPage());
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => {
    if (!/Content Security Policy|Refused to/.test(m.text())) return;
    // Chromium reports the handler attributes of a note's HTML as refused
    // while the sanitiser parses them into its inert document; none runs.
    if (/inline event handler/.test(m.text()) && /\/assets\/purify\./.test(m.location().url)) return;
    problems.push(`policy: ${m.text()} at ${page.url()} ${JSON.stringify(m.location())}`);
  });
  const services = (fn, arg) => page.evaluate(([f, a]) => new Function("s", "a", `return (${f})(s, a)`)(window.__fgEngines.localGeneration.services, a), [fn.toString(), arg]);

  await useLocalGeneration(page, origin);
  await page.goto(origin + "/desk");
  await page.waitForSelector("[data-local-generation=open]");

  // A drop anywhere: the target shows while files are over the page, the
  // drop opens /import and reads them.
  const shown = await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["# Trip plan\nSee [[Packing List]] and [[Budget|money]] #travel\n"], "trip.md", { type: "text/markdown" }));
    dt.items.add(new File(["Groceries, milk\n"], "list.txt", { type: "text/plain" }));
    window.__fgDrop = dt;
    window.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true }));
    return !!document.querySelector("[data-drop-target]")?.textContent.includes("Drop to import into Ferngrove");
  });
  check("dragging files over the page shows the drop target", shown);
  await page.evaluate(() => document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: window.__fgDrop, bubbles: true, cancelable: true })));
  await page.waitForSelector("[data-preview=notes]");
  check("a drop opens /import", new URL(page.url()).pathname === "/import", page.url());
  check("the drop is read as Markdown notes", (await page.textContent("[data-import-message]")).includes("Dropped 2 files — reading it as Markdown and text notes."),
    await page.textContent("[data-import-message]"));
  check("the preview lists both notes", (await page.textContent("[data-preview-count]")).startsWith("2 notes"), await page.textContent("[data-preview-count]"));
  await page.click("text=Import 2 notes");
  await page.waitForSelector("[data-import-complete]");
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");
  const stored = await services(async (s) => {
    const all = await s.files.list({});
    const trip = all.find((f) => f.title === "Trip plan");
    const opened = trip ? await s.files.open(trip.id) : null;
    const tags = await s.tags.list({ profileId: "human" });
    return { titles: all.map((f) => f.title).sort(), content: opened?.file.content, locked: opened?.file.titleLocked,
      tag: tags.find((t) => t.name === "travel") && opened?.file.tagIds.includes(tags.find((t) => t.name === "travel").id) };
  });
  check("imported notes are kept across a reload", JSON.stringify(stored.titles) === JSON.stringify(["Groceries, milk", "Trip plan"]), JSON.stringify(stored));
  check("wiki links are kept as written", stored.content === "# Trip plan\nSee [[Packing List]] and [[Budget|money]] #travel\n", JSON.stringify(stored.content));
  check("imported titles are locked and tags placed", stored.locked === true && stored.tag === true, JSON.stringify(stored));

  // A dropped file nothing reads says so.
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["x"], "photo.png", { type: "image/png" }));
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => document.querySelector("[data-import-message]")?.textContent.includes("can’t import “photo.png” yet"));
  check("an unreadable drop is explained", true);

  // A Logseq graph by the folder picker; its journal joins an existing day.
  const day = "2024-03-07";
  await services(async (s, d) => {
    const tag = await s.tags.create({ name: "morning", profileId: "human" });
    await s.files.create({ title: d, content: "Morning pages\n", dailyDate: d, tagIds: [tag.id] });
  }, day);
  const graph = join(scratch, "graph");
  writeTree(graph, {
    "logseq/config.edn": "{:file/name-format :triple-lowbar}",
    "pages/proj___web.md": "- see [[Mar 7th, 2024]] #work\n",
    "journals/2024_03_07.md": "- met the team #work\n",
    "journals/2024_02_30.md": "- not a day\n",
    "pages/pictured.md": '- a dot: ![a dot](../assets/dot%20one.png "The dot")\n',
    "assets/dot one.png": Buffer.from(PNG, "base64"),
    "assets/unlinked.png": Buffer.from(PNG, "base64"),
  });
  await page.goto(origin + "/import");
  await page.waitForSelector("[data-source=logseq]");
  await page.click("[data-source=logseq] input");
  await page.setInputFiles("input[data-import-folder]", graph);
  await page.waitForSelector("[data-preview=notes]");
  const report = await page.textContent(".transfer-report");
  check("the graph reports what it skipped", report.includes("1 unsupported files") && report.includes("1 unlinked assets"), report);
  await page.click("text=Import 3 notes");
  await page.waitForSelector("[data-import-complete]");
  check("the journal is counted as added to an existing day", (await page.textContent("[data-journals]")).includes("0 new daily notes, 1 added to existing days"),
    await page.textContent("[data-journals]"));
  const merged = await services(async (s, d) => {
    const daily = (await s.files.list({})).find((f) => f.dailyDate === d);
    const opened = await s.files.open(daily.id);
    const tags = await s.tags.list({ profileId: "human" });
    const names = opened.file.tagIds.map((id) => tags.find((t) => t.id === id)?.name).sort();
    const page = (await s.files.list({})).find((f) => f.title === "proj/web");
    return { content: opened.file.content, names, page: page ? (await s.files.open(page.id)).file.content : null };
  }, day);
  check("the journal follows the day's text after a rule", merged.content === "Morning pages\n\n---\n\n- met the team #work\n", JSON.stringify(merged.content));
  check("the day keeps its tags and gains the journal's", JSON.stringify(merged.names) === JSON.stringify(["morning", "work"]), JSON.stringify(merged.names));
  check("date links are normalised in pages", merged.page === "- see [[2024-03-07]] #work\n", JSON.stringify(merged.page));

  // The graph's linked asset is kept with the workspace: the note links it
  // as a medium of its own and shows the image, also after a reload.
  const pictured = await services(async (s) => {
    const f = (await s.files.list({})).find((x) => x.title === "pictured");
    return f ? { id: f.id, content: (await s.files.open(f.id)).file.content } : null;
  });
  const mediaId = /\(fg-local:\/\/([0-9a-f-]{36}) "The dot"\)/.exec(pictured?.content ?? "")?.[1];
  check("the asset link names the stored medium", !!mediaId, JSON.stringify(pictured));
  const shownImage = async () => (await page.waitForFunction(() => {
    const i = document.querySelector(".cm-fg-image img");
    return i && i.complete && i.naturalWidth ? { src: i.src, width: i.naturalWidth, alt: i.alt } : null;
  }, null, { timeout: 20_000 })).jsonValue();
  await page.goto(`${origin}/notes/${pictured.id}`);
  const image = await shownImage();
  check("the imported image shows in its note", image.src.startsWith("blob:") && image.width === 2 && image.alt === "a dot", JSON.stringify(image));
  await page.reload();
  check("and still shows after a reload", (await shownImage()).width === 2);
  const storedMedia = await services(async (s, id) => {
    const blob = await s.media.blob(id);
    return blob ? { type: blob.type, size: blob.size } : null;
  }, mediaId);
  check("the medium keeps the asset's bytes and type", storedMedia?.type === "image/png" && storedMedia.size === Buffer.from(PNG, "base64").length,
    JSON.stringify(storedMedia));

  // Tasks from one CSV and events from one calendar, dropped on /import.
  const dropOne = (name, text, type) => page.evaluate(([n, t, ty]) => {
    const dt = new DataTransfer();
    dt.items.add(new File([t], n, { type: ty }));
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [name, text, type]);
  await page.goto(origin + "/import");
  await page.waitForSelector("[data-tab=notes]");
  await dropOne("tasks.csv", "Title,Priority,Due Date,Created Date,Tags,Status\n\"Call mum, then dad\",P1,2024-05-01,2023-01-01,family,todo\n,P2,,,,\n", "text/csv");
  await page.waitForSelector("[data-preview=tasks]");
  check("a CSV drop is read as tasks", (await page.textContent("[data-preview-count]")).startsWith("1 tasks ready to import, 1 skipped"), await page.textContent("[data-preview-count]"));
  await page.click("text=Import 1 tasks");
  await page.waitForSelector("[data-import-complete]");
  // A row the store refuses stops the import with its reason; skipping it
  // writes the rest.
  await dropOne("long.csv", `Title\nBefore the long one\n${"x".repeat(2100)}\nAfter the long one\n`, "text/csv");
  await page.waitForSelector("[data-preview=tasks]");
  await page.click("text=Import 3 tasks");
  await page.waitForSelector("[data-import-failure]");
  const refusal = await page.textContent("[data-import-failure]");
  check("a refused row stops the import with its reason, not a code",
    refusal === "The workspace refused this item: at most 2000 bytes." && !/v2_/.test(refusal), refusal);
  await page.click("text=Skip this item");
  await page.waitForSelector("[data-import-complete]");
  check("skipping it imports the rest and names what was left out",
    (await page.textContent("[data-import-complete]")).startsWith("3 of 3") && (await page.$$("[data-skipped-item]")).length === 1,
    await page.textContent("[data-import-complete]"));
  const ics = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//t//t//EN", "BEGIN:VEVENT", "UID:w1", "SUMMARY:Weekly review",
    "DTSTART:20240304T170000Z", "DTEND:20240304T180000Z", "RRULE:FREQ=WEEKLY;BYDAY=MO", "EXDATE:20240311T170000Z", "END:VEVENT", "END:VCALENDAR"].join("\r\n");
  await dropOne("cal.ics", ics, "text/calendar");
  await page.waitForSelector("[data-preview=calendar]");
  await page.click("text=Import 1 events");
  await page.waitForSelector("[data-import-complete]");
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");
  const planned = await services(async (s) => {
    const all = await s.tasks.list({ profileId: "human" });
    const task = all.find((t) => t.title === "Call mum, then dad");
    const around = ["Before the long one", "After the long one"].every((title) => all.some((t) => t.title === title));
    const event = (await s.planning.events.list({ profileId: "human" })).find((e) => e.title === "Weekly review");
    return { priority: task?.priority, due: task?.dueDate, rule: event?.recurrence, ex: event?.excludeDates, around };
  });
  check("the CSV task is kept with priority P1 as 4 and its due day", planned.priority === 4 && typeof planned.due === "string", JSON.stringify(planned));
  check("the rows around the skipped one are kept over a reload", planned.around === true, JSON.stringify(planned));
  check("the event keeps its rule and excluded day", planned.rule === "FREQ=WEEKLY;BYDAY=MO" && JSON.stringify(planned.ex) === '["2024-03-11"]', JSON.stringify(planned));

  // The same calendar again, its event renamed, beside a series the
  // calendar's rules do not model: one update, no double, and the series as
  // single events with a warning.
  const ics2 = ics.replace("SUMMARY:Weekly review", "SUMMARY:Weekly review (room 2)").replace("END:VCALENDAR", ["BEGIN:VEVENT", "UID:b1",
    "SUMMARY:Board", "DTSTART:20240311T090000Z", "DTEND:20240311T100000Z", "RRULE:FREQ=MONTHLY;BYDAY=2MO;COUNT=3", "END:VEVENT", "END:VCALENDAR"].join("\r\n"));
  await page.goto(origin + "/import");
  await page.waitForSelector("[data-tab=notes]");
  await dropOne("cal.ics", ics2, "text/calendar");
  await page.waitForSelector("[data-preview=calendar]");
  const warned = await page.textContent(".transfer-warnings");
  check("a rule outside the calendar's model is warned about", warned.includes("“Board” repeats by a rule the calendar does not follow") &&
    warned.includes("its 3 occurrences were added as single events"), warned);
  await page.click("text=Import 4 events");
  await page.waitForSelector("[data-events-result]");
  const counted = await page.textContent("[data-events-result]");
  check("importing the calendar again updates instead of doubling", counted === "Events: 3 new, 1 updated, 0 already in the calendar.", counted);
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");
  const again = await services(async (s) => (await s.planning.events.list({ profileId: "human" }))
    .filter((e) => /Weekly review|Board/.test(e.title)).map((e) => `${e.title}|${e.recurrence ?? ""}|${e.startTime.slice(0, 10)}`).sort());
  check("one review, renamed, and three single board meetings", JSON.stringify(again) === JSON.stringify([
    "Board||2024-03-11", "Board||2024-04-08", "Board||2024-05-13", "Weekly review (room 2)|FREQ=WEEKLY;BYDAY=MO|2024-03-04"]), JSON.stringify(again));

  await page.goto(origin + "/export");
  await page.click("[data-tab=tasks]");
  const [csv] = await Promise.all([page.waitForEvent("download"), page.click("[data-export-start]")]);
  const csvText = readFileSync(await csv.path(), "utf8");
  check("the tasks export quotes a title with a comma", csvText.split("\n")[0] === "title,description,status,priority,due_date,tags,parent,created,completed_at" &&
    csvText.includes('\n"Call mum, then dad",,todo,urgent,2024-05-01,family,'), csvText);
  await page.click("[data-tab=calendar]");
  const [cal] = await Promise.all([page.waitForEvent("download"), page.click("[data-export-start]")]);
  const calText = readFileSync(await cal.path(), "utf8");
  check("the calendar export holds the event with its rule", /^ferngrove-calendar-\d{4}-\d{2}-\d{2}\.ics$/.test(cal.suggestedFilename()) &&
    calText.includes("SUMMARY:Weekly review") && calText.includes("RRULE:FREQ=WEEKLY;BYDAY=MO"), calText);

  // Exports arrive as downloads.
  await page.goto(origin + "/export");
  await page.waitForSelector("[data-export-note]");
  await services(async (s) => { await s.files.create({ title: "Unsafe", content: "Hi <script>alert(1)</script> <img src=x onerror=alert(2)> **bold**" }); });
  await page.reload();
  await page.waitForSelector("[data-export-note]");
  await page.click("text=Select none");
  await page.check('[data-export-note="Unsafe"]');
  await page.check("input[name=note-format][value=html]");
  const [html] = await Promise.all([page.waitForEvent("download", { timeout: 20_000 }).catch(async (e) => {
    throw new Error(`${e.message}: ${page.url()} ${await page.evaluate(() => document.body.innerText.slice(0, 600))} ${problems.join("; ")}`);
  }), page.click("[data-export-start]")]);
  const htmlText = readFileSync(await html.path(), "utf8");
  check("one note exports under its title", html.suggestedFilename() === "Unsafe.html", html.suggestedFilename());
  check("the HTML export carries no script of the note", !/<script|onerror/.test(htmlText.slice(htmlText.indexOf("<body>"))) && htmlText.includes("<strong>bold</strong>"), htmlText);
  await page.waitForSelector("[data-export-saved]");

  // A backup of everything, then a note removed and restored from it.
  await page.click("[data-tab=backup]");
  const [backup] = await Promise.all([page.waitForEvent("download"), page.click("[data-export-start]")]);
  const backupPath = await backup.path();
  check("a backup downloads", /^ferngrove-backup-\d{4}-\d{2}-\d{2}\.fgbackup$/.test(backup.suggestedFilename()), backup.suggestedFilename());
  const before = await services(async (s) => (await s.files.list({})).length);
  await services(async (s) => {
    const trip = (await s.files.list({})).find((f) => f.title === "Trip plan");
    await s.files.trash(trip.id);
  });
  await page.goto(origin + "/import");
  await page.click("[data-tab=backup]");
  await page.setInputFiles("input[data-restore-file]", backupPath);
  await page.click("text=Restore backup");
  await page.waitForSelector("[data-restore-done], [data-restore-error]");
  check("the backup restores", !!(await page.$("[data-restore-done]")), await page.textContent(".transfer-restore"));
  // The note was trashed after the backup: its state then goes into its
  // history before the backup's comes back, and the screen says so.
  check("the restore says a note changed since the backup keeps its text in its history",
    (await page.textContent("[data-restore-versioned]").catch(() => null))?.startsWith("1 note was changed since the backup") === true,
    await page.textContent(".transfer-restore"));
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");
  const after = await services(async (s) => {
    const all = await s.files.list({});
    const trip = all.find((f) => f.title === "Trip plan");
    const versions = trip ? await s.history.snapshotsForEntity("file", trip.id) : [];
    return { n: all.length, content: trip ? (await s.files.open(trip.id)).file.content : null, triggers: versions.map((v) => v.trigger) };
  });
  check("the restored note is back with its content after a reload",
    after.n === before && after.content === "# Trip plan\nSee [[Packing List]] and [[Budget|money]] #travel\n", JSON.stringify({ before, after }));
  check("and its history holds the version the restore replaced", after.triggers.includes("restore"), JSON.stringify(after.triggers));

  // One catalog line more than the manifest counts, the digests made to match.
  const { createHash } = await import("node:crypto");
  const { header, entries } = entriesOf(readFileSync(backupPath));
  const manifest = JSON.parse(entries.find(([p]) => p === "manifest.json")[1].toString("utf8"));
  const tampered = entries.map(([path, data]) => {
    if (path !== "catalogs/tags.jsonl") return [path, data];
    const more = Buffer.concat([data, Buffer.from(JSON.stringify({ id: "tag-extra", name: "extra", profileId: "human" }) + "\n")]);
    const e = manifest.entries.find((x) => x.path === path);
    e.byteLength = more.length;
    e.sha256 = createHash("sha256").update(more).digest("hex");
    return [path, more];
  }).map(([path, data]) => (path === "manifest.json" ? [path, Buffer.from(JSON.stringify(manifest))] : [path, data]));
  const bad = join(scratch, "extra-line.fgbackup");
  writeFileSync(bad, containerOf(header, tampered));
  await page.goto(origin + "/import");
  await page.click("[data-tab=backup]");
  await page.setInputFiles("input[data-restore-file]", bad);
  await page.click("text=Restore backup");
  await page.waitForSelector("[data-restore-error]");
  check("one extra catalog line is refused as archive_catalog_count_mismatch",
    (await page.getAttribute("[data-restore-error]", "data-restore-error")) === "archive_catalog_count_mismatch",
    await page.textContent("[data-restore-error]"));
  const noExtra = await services(async (s) => !(await s.tags.list({ profileId: "human" })).some((t) => t.id === "tag-extra"));
  check("a refused restore writes nothing", noExtra);

  check("no page errors or policy refusals", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("suite ran to the end", false, e.stack ?? String(e));
} finally {
  await chromium.close();
  server.close();
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(result.failures ? 1 : 0);

// The Export screen in the real window: the automation copy under
// WebKitWebDriver (xvfb-run), on the local generation a driven page may ask
// for. A note as Markdown, the tasks as CSV and the calendar as iCalendar
// are exported by clicking through the screen; each lands as a file in the
// user's XDG download folder (a private one named in user-dirs.dirs), the
// page names the path it landed at, and the file holds what was typed.
// Usage: node transfer-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { appHome, checker } from "./support/driver.mjs";
import { startSession } from "./wd.mjs";
import { pageCall, poll } from "./tasks-scenario.mjs";

const [driverBin, app] = process.argv.slice(2);
const appDir = await appHome("fg-transfer-wd-");
const { env, home } = appDir;
mkdirSync(join(home, "config"), { recursive: true });
writeFileSync(join(home, "config", "user-dirs.dirs"), 'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/Exported"\n');
delete env.XDG_DOWNLOAD_DIR;
const folder = join(home, "Exported");
const result = checker();
const check = result.check;

let s;
try {
  s = await startSession(driverBin, app, env);
  await s.useLocalGeneration();
  const run = (fn, arg) => s.run(pageCall(fn, arg));
  const wait = (fn, arg, ms) => poll(run, fn, arg, ms);
  // Opening the encrypted workspace takes far longer on a loaded machine.
  const opened = () => wait(() => document.readyState === "complete" && !!window.__fgTest()?.services?.files, null, 90_000);

  // What the exports will carry: a note typed in its editor, a task with a
  // comma in its title, a weekly event.
  await s.go("fgapp://localhost/desk");
  await opened();
  const noteId = await run(async () => (await window.__fgTest().services.files.create({ title: "", content: "" })).id);
  await s.go(`fgapp://localhost/notes/${noteId}`);
  await opened();
  await s.until(`return document.querySelector('.note-screen[data-note-id="${noteId}"] .note-main:not([hidden]) .cm-content') ? true : null;`, "the note", 90_000);
  await s.type(".cm-content", "# Field notes\uE007The heron came back at dawn.");
  const saved = await wait(async (id) => {
    const f = (await window.__fgTest().services.files.open(id)).file;
    return f.title === "Field notes" && f.content === "# Field notes\nThe heron came back at dawn." ? f.content : null;
  }, noteId, 30_000).catch((e) => e.message);
  check("the typed note is saved under its heading", saved === "# Field notes\nThe heron came back at dawn.", JSON.stringify(saved));
  await run(async () => {
    const s = window.__fgTest().services;
    const tag = await s.tags.create({ name: "birds", profileId: "human" });
    await s.tasks.create({ title: "Count herons, then egrets", priority: 4, dueDate: "2026-12-20T00:00:00.000Z", completed: false, tagIds: [tag.id], profileId: "human" });
    await s.planning.events.create({
      title: "Dawn walk", startTime: "2026-12-21T07:00:00.000Z", endTime: "2026-12-21T08:00:00.000Z", allDay: false,
      recurrence: "FREQ=WEEKLY;BYDAY=MO", timezone: null, excludeDates: [], color: null, location: null, description: null, tagIds: [], profileId: "human",
    });
    return true;
  });

  // One export: the button clicked, the page's word of where it landed.
  const exportNow = async (what) => {
    const before = await run(() => document.querySelector("[data-export-saved]")?.getAttribute("data-export-saved") ?? "");
    await s.click("[data-export-start]");
    const landed = await wait((prev) => {
      const failed = document.querySelector("[data-export-failed]")?.textContent;
      if (failed) return { failed };
      const path = document.querySelector("[data-export-saved]")?.getAttribute("data-export-saved");
      return path && path !== prev ? { path, text: document.querySelector("[data-export-saved]").textContent } : null;
    }, before, 30_000);
    check(`the ${what} export says where it was saved`, !!landed.path && landed.text === `Saved to ${landed.path}`, JSON.stringify(landed));
    return landed.path;
  };

  await s.go("fgapp://localhost/export");
  await opened();
  await wait(() => document.querySelector('[data-export-note="Field notes"]'));
  await s.click(".transfer-actions button:nth-child(2)"); // Select none
  await s.click('[data-export-note="Field notes"]');
  await s.click("input[name=note-format][value=markdown]");
  const notePath = await exportNow("note");
  check("the note lands in the download folder under its title", notePath === join(folder, "Field notes.md"), notePath);
  check("the Markdown file holds the note's text", existsSync(notePath) && readFileSync(notePath, "utf8") === "# Field notes\nThe heron came back at dawn.",
    existsSync(notePath) ? JSON.stringify(readFileSync(notePath, "utf8")) : JSON.stringify(existsSync(folder) ? readdirSync(folder) : null));

  await s.click("[data-tab=tasks]");
  const csvPath = await exportNow("tasks");
  const csv = existsSync(csvPath) ? readFileSync(csvPath, "utf8") : "";
  check("the tasks CSV lands with its header and the quoted title",
    csvPath.startsWith(folder + "/") && csvPath.endsWith(".csv") && csv.split("\n")[0] === "title,description,status,priority,due_date,tags,parent,created,completed_at" &&
    csv.includes('\n"Count herons, then egrets",,todo,urgent,2026-12-20,birds,'), JSON.stringify({ csvPath, csv }));

  await s.click("[data-tab=calendar]");
  const icsPath = await exportNow("calendar");
  const ics = existsSync(icsPath) ? readFileSync(icsPath, "utf8") : "";
  check("the calendar lands as an iCalendar file with the event and its rule",
    /\/ferngrove-calendar-\d{4}-\d{2}-\d{2}\.ics$/.test(icsPath) && icsPath.startsWith(folder + "/") && ics.startsWith("BEGIN:VCALENDAR") &&
    ics.includes("SUMMARY:Dawn walk") && ics.includes("RRULE:FREQ=WEEKLY;BYDAY=MO"), JSON.stringify({ icsPath, ics: ics.slice(0, 400) }));

  // After a reload the same note exports again beside the first file.
  await s.wd("POST", `/session/${s.id}/refresh`, {});
  await opened();
  await wait(() => document.querySelector('[data-export-note="Field notes"]'));
  await s.click(".transfer-actions button:nth-child(2)");
  await s.click('[data-export-note="Field notes"]');
  const again = await exportNow("repeated note");
  check("a second export of the note keeps the first and takes a free name",
    again === join(folder, "Field notes (2).md") && readFileSync(notePath, "utf8") === readFileSync(again, "utf8"), again);
} catch (e) {
  result.fail(`run: ${e.stack ?? e}`);
} finally {
  await s?.close();
  await appDir.close();
}
process.exit(result.failures ? 1 : 0);
